// Serves a folder of games as a RomM server on a loopback port, for trying the library by hand.

#include "support/romm/LibrarySite.h"
#include "support/romm/RommStandIn.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Serves each core of `dir` zipped where the buildbot publishes it for this processor, so that a
// player whose buildbot address is this server downloads real cores from it.
bool serveCoresFrom(Zarvo::Test::RommStandIn &server, const QString &dir)
{
#if defined(__aarch64__)
    const QString cpu = u"aarch64"_s;
#else
    const QString cpu = u"x86_64"_s;
#endif
    const QStringList files = QDir(dir).entryList({u"*_libretro.so"_s}, QDir::Files);
    for (const QString &file : files) {
        QFile core(QDir(dir).filePath(file));
        if (!core.open(QIODevice::ReadOnly))
            return false;
        const QByteArray zip = Zarvo::Test::RommStandIn::storedZip({{file, core.readAll()}}, 0);
        const QString path = u"/nightly/linux/%1/latest/%2.zip"_s.arg(cpu, file);
        server.addRoute([path, zip](const Zarvo::Test::RommStandIn::Request &request)
                            -> std::optional<Zarvo::Test::RommStandIn::Response> {
            if (request.path != path)
                return std::nullopt;
            return Zarvo::Test::RommStandIn::Response{.status = 200, .headers = {}, .body = zip};
        });
    }
    return !files.isEmpty();
}

// Gives every game a cover: its name on a gradient in a colour of its own.
void drawCovers(Zarvo::Test::RommStandIn &server)
{
    for (const Zarvo::Test::RommStandIn::Rom &listed : server.roms()) {
        QImage cover(300, 400, QImage::Format_RGB32);
        QPainter painter(&cover);
        const QColor hue = QColor::fromHsv(int((listed.id * 137) % 360), 150, 170);
        QLinearGradient gradient(0, 0, 0, cover.height());
        gradient.setColorAt(0, hue);
        gradient.setColorAt(1, hue.darker(300));
        painter.fillRect(cover.rect(), gradient);
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setPixelSize(44);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(cover.rect().adjusted(20, 0, -20, -60), Qt::AlignCenter | Qt::TextWordWrap,
                         listed.name.toUpper());
        painter.end();
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        cover.save(&png, "PNG");
        const QString path = u"/assets/romm/resources/roms/%1/cover/big.png"_s.arg(listed.id);
        server.addAsset(path, png.data());
        server.rom(listed.id)->coverLarge = path;
    }
}

} // namespace

int main(int argc, char **argv)
{
    // The covers are drawn off screen; the server shows no window.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Serves a folder of games as a RomM server."_s);
    parser.addHelpOption();
    parser.addOption({u"games"_s, u"Folder of <platform slug>/<game>."_s, u"DIR"_s});
    parser.addOption(
        {u"port"_s, u"Port on 127.0.0.1 (default: any free one)."_s, u"PORT"_s, u"0"_s});
    parser.addOption({u"site"_s, u"Also serve a small RomM-shaped web interface."_s});
    parser.addOption(
        {u"cores"_s, u"Also serve the cores of DIR as the buildbot does."_s, u"DIR"_s});
    parser.addOption({u"covers"_s, u"Draw a cover for every game."_s});
    parser.addOption({u"device"_s, u"A device id that uploads may name."_s, u"ID"_s});
    parser.process(app);

    Zarvo::Test::RommStandIn server;
    QString error;
    if (parser.isSet(u"games"_s) && !server.setGamesFolder(parser.value(u"games"_s), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    if (parser.isSet(u"covers"_s))
        drawCovers(server);
    // The cores come first: the site answers every other address with its page.
    if (parser.isSet(u"cores"_s) && !serveCoresFrom(server, parser.value(u"cores"_s))) {
        std::fprintf(stderr, "no cores in %s\n", qPrintable(parser.value(u"cores"_s)));
        return 1;
    }
    if (parser.isSet(u"site"_s))
        Zarvo::Test::LibrarySite::serveOn(server);
    for (const QString &device : parser.values(u"device"_s))
        server.addDevice(device);
    if (!server.listen(quint16(parser.value(u"port"_s).toUInt()))) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    std::printf("url %s\ntoken %s\nuser %s\npassword %s\n", qPrintable(server.url().toString()),
                qPrintable(server.token()), qPrintable(server.username()),
                qPrintable(server.password()));
    std::fflush(stdout);
    return app.exec();
}
