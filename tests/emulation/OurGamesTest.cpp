// Our own games are what every engineer's tests look at: check that each shows its lopsided
// picture, plays its tone and answers the pad, on the real cores, through the core's own callbacks.

#include "emulation/CoreLoader.h"
#include "emulation/EnvironmentHandler.h"
#include "support/TestPaths.h"

#include <QImage>
#include <QTest>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace Zarvo;

namespace {

// Libretro callbacks are plain functions without a user pointer, so the test and the callbacks
// exchange their data through these variables.
QImage s_frame;
qint64 s_loudSamples = 0;
bool s_holding = false;
unsigned s_heldButton = 0;
retro_pixel_format s_format = RETRO_PIXEL_FORMAT_0RGB1555;

// The core calls this from retro_run(). Null data means that the previous frame is repeated, so
// the last picture is kept.
void takeFrame(const void *data, unsigned width, unsigned height, size_t pitch)
{
    if (!data)
        return;
    const QImage::Format format =
        s_format == RETRO_PIXEL_FORMAT_XRGB8888 ? QImage::Format_RGB32 : QImage::Format_RGB16;
    // A QImage built on foreign memory does not own it. The copy keeps the picture after the core
    // reuses its buffer, and pitch allows for rows padded beyond their visible width.
    s_frame =
        QImage(static_cast<const uchar *>(data), int(width), int(height), qsizetype(pitch), format)
            .copy();
}

size_t takeSound(const int16_t *samples, size_t frames)
{
    // A frame is one left and one right sample, hence twice the count. The comparison adds 0 or 1,
    // and abs() works on int, so -32768 does not overflow.
    for (size_t i = 0; i < frames * 2; ++i)
        s_loudSamples += std::abs(samples[i]) > 1000;
    // Tells the core that the whole batch was taken.
    return frames;
}

int16_t pad(unsigned port, unsigned device, unsigned, unsigned id)
{
    return port == 0 && device == RETRO_DEVICE_JOYPAD && s_holding && id == s_heldButton;
}

// Takes x and y as fractions from 0 to 1. Scaling by size minus one keeps 1.0 inside the picture:
// in a width of 160, 0.9 gives column 143. The mask drops the alpha byte.
QRgb at(double x, double y)
{
    return s_frame.pixel(int(x * (s_frame.width() - 1)), int(y * (s_frame.height() - 1)))
         & 0xFFFFFF;
}

// The strongest channel of a pixel: 'r', 'g', 'b', or '-' for grey.
char hueOf(QRgb pixel)
{
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    // The winner must be more than twice each other channel: 200, 90, 90 is red, but 200, 110, 90
    // is grey. Black is grey too, as 0 is not above 0.
    if (r > 2 * g && r > 2 * b)
        return 'r';
    if (g > 2 * r && g > 2 * b)
        return 'g';
    if (b > 2 * r && b > 2 * g)
        return 'b';
    return '-';
}

} // namespace

class OurGamesTest : public QObject
{
    Q_OBJECT

private slots:
    void showsItsPictureSoundsAndAnswersThePad_data();
    void showsItsPictureSoundsAndAnswersThePad();
};

// One Game Boy Color game runs on two cores. Each row names the button whose press must change
// that game's picture.
void OurGamesTest::showsItsPictureSoundsAndAnswersThePad_data()
{
    QTest::addColumn<QString>("core");
    QTest::addColumn<QString>("game");
    QTest::addColumn<unsigned>("button");
    QTest::newRow("gambatte") << "gambatte"
                              << "pattern.gbc" << unsigned(RETRO_DEVICE_ID_JOYPAD_A);
    QTest::newRow("mgba") << "mgba"
                          << "pattern.gbc" << unsigned(RETRO_DEVICE_ID_JOYPAD_A);
    QTest::newRow("nestopia") << "nestopia"
                              << "demo.nes" << unsigned(RETRO_DEVICE_ID_JOYPAD_RIGHT);
}

void OurGamesTest::showsItsPictureSoundsAndAnswersThePad()
{
    QFETCH(QString, core);
    QFETCH(QString, game);
    QFETCH(unsigned, button);
    CoreLoader loader;
    EnvironmentHandler environment;
    environment.setSystemDirectory(QDir::tempPath());
    // getCallback() is asked for without an object, so the active instance has to be set before
    // the core sends its first command.
    EnvironmentHandler::setActiveInstance(&environment);
    // Colour correction would blur the pure colours the picture is made of.
    qputenv("ZARVO_CORE_OPTIONS",
            "gambatte_gbc_color_correction=disabled;mgba_color_correction=OFF");
    QVERIFY(loader.load(Test::realCorePath(core)));
    environment.configureForCore(loader.libraryName(), loader.corePath());

    const LibretroSymbols &c = *loader.symbols();
    // Libretro wants the environment callback in place before retro_init().
    c.retro_set_environment(EnvironmentHandler::getCallback());
    c.retro_init();
    c.retro_set_video_refresh(&takeFrame);
    c.retro_set_audio_sample([](int16_t, int16_t) {});
    c.retro_set_audio_sample_batch(&takeSound);
    c.retro_set_input_poll([] {});
    c.retro_set_input_state(&pad);
    const QByteArray path = QFile::encodeName(Test::gamePath(game));
    QFile file(Test::gamePath(game));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The struct only points into path and bytes, so both are named locals that outlive the load.
    retro_game_info info{path.constData(), bytes.constData(), size_t(bytes.size()), nullptr};
    QVERIFY(c.retro_load_game(&info));
    c.retro_set_controller_port_device(0, RETRO_DEVICE_JOYPAD);
    // Read after loading, since a core may announce its format during the load, and before the
    // first frame, which takeFrame() decodes with it.
    s_format = environment.pixelFormat();
    s_loudSamples = 0;
    s_holding = false;
    s_heldButton = button;

    for (int i = 0; i < 60; ++i)
        c.retro_run();
    QVERIFY(!s_frame.isNull());
    // Top left red, top right green, bottom blue: a flip or a swapped channel shows.
    const char hues[] = {hueOf(at(0.1, 0.1)), hueOf(at(0.9, 0.1)), hueOf(at(0.5, 0.9)), 0};
    // Mirrored left to right this would read "grb", and with red and blue swapped "bgr".
    QCOMPARE(QByteArray(hues), "rgb");
    QVERIFY2(s_loudSamples > 1000, qPrintable(QString::number(s_loudSamples)));

    // takeFrame() assigns a new image rather than painting into the old one, so this stays the
    // picture from before the press.
    const QImage before = s_frame;
    s_holding = true;
    for (int i = 0; i < 20; ++i)
        c.retro_run();
    QVERIFY(s_frame != before);
    s_holding = false;

    c.retro_unload_game();
    c.retro_deinit();
    qunsetenv("ZARVO_CORE_OPTIONS");
}

QTEST_GUILESS_MAIN(OurGamesTest)
#include "OurGamesTest.moc"
