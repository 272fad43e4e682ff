#include "emulation/GameView.h"
#include "input/LibretroInputAdapter.h"
#include "support/GameWindow.h"
#include "support/MessageLog.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "video/ScreenGrab.h"
#include "video/gl/GlRenderWindow.h"
#include "video/gl/OpenGLRenderer.h"

#include <QLibrary>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// The test core's quadrants: top-left, top-right, bottom-left, bottom-right.
const QList<QRgb> kUpright{0x804020, 0x208040, 0x402080, 0x606060};

} // namespace

class OpenGLCoreTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void showsTheCoresPictureUprightAndCropped_data();
    void showsTheCoresPictureUprightAndCropped();
    void refusesContextsItCannotShare_data();
    void refusesContextsItCannotShare();
    void growsTheFramebufferForLargerAnnouncedFrames();
    void stopsTheGameAfterTenFramesThatCannotBegin();
    void aHostMayDeleteTheViewFromWhatTheCoreSaysInItsContextCalls_data();
    void aHostMayDeleteTheViewFromWhatTheCoreSaysInItsContextCalls();

private:
    /// Loads the test core's game into a view that fills an 800 × 320 window.
    GameView *showGame();

    QTemporaryDir m_dir;
    QString m_content;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};

void OpenGLCoreTest::initTestCase()
{
    m_content = m_dir.filePath(u"picture.hwgl"_s);
    writeFile(m_content, "hwgl");
    MessageLog::install();
}

void OpenGLCoreTest::init()
{
    qunsetenv("ZARVO_PRESENT_API");
    qunsetenv("HW_GL_TOP_LEFT");
    qunsetenv("HW_GL_GROW");
    qunsetenv("HW_GL_REPORT");
    MessageLog::clear();
}

void OpenGLCoreTest::cleanup()
{
    m_engine.reset();
}

GameView *OpenGLCoreTest::showGame()
{
    m_engine = std::make_unique<QQmlApplicationEngine>();
    return loadGameWindow(*m_engine, testCorePath(u"hw_gl"_s), m_content, QSize(800, 320));
}

void OpenGLCoreTest::showsTheCoresPictureUprightAndCropped_data()
{
    QTest::addColumn<QByteArray>("topLeft");
    QTest::newRow("rows counted from the bottom") << QByteArray("0");
    QTest::newRow("rows counted from the top") << QByteArray("1");
}

// The core draws 96 × 48 pixels into a framebuffer made for 128 × 64: only the part it drew may
// show, filling the 2:1 picture between the bars of an 800 × 320 view, the right way up.
void OpenGLCoreTest::showsTheCoresPictureUprightAndCropped()
{
    QFETCH(QByteArray, topLeft);
    qputenv("HW_GL_TOP_LEFT", topLeft);

    GameView *view = showGame();
    QVERIFY(view && view->isGameLoaded());
    auto *window = view->window();
    QVERIFY(view->isHwDeviceReady());
    QVERIFY(!MessageLog::startingWith(u"GameView: render path = gl, context type"_s).isEmpty());
    QVERIFY(QTest::qWaitForWindowExposed(window));

    const QRect picture(80, 0, 640, 320);
    QTRY_COMPARE(quadrantsOf(grabScreen(), picture), kUpright);
    const QImage screen = grabScreen();
    // Near the corners: an uncropped framebuffer would show its undrawn black part here.
    QCOMPARE(screen.pixel(picture.x() + 6, picture.y() + 6) & 0xFFFFFF, kUpright[0]);
    QCOMPARE(screen.pixel(picture.right() - 6, picture.bottom() - 6) & 0xFFFFFF, kUpright[3]);
    // The bars.
    QCOMPARE(screen.pixel(40, 160) & 0xFFFFFF, 0u);
    QCOMPARE(screen.pixel(760, 160) & 0xFFFFFF, 0u);
    // Touch and light gun map from where the picture stands, bars excluded.
    QVERIFY(LibretroInputAdapter::activeInstance());
    QTRY_COMPARE(LibretroInputAdapter::activeInstance()->pictureRect(), QRectF(picture));
    window->setWidth(1000);
    QTRY_COMPARE(LibretroInputAdapter::activeInstance()->pictureRect(), QRectF(180, 0, 640, 320));

    view->unloadGame();
    QVERIFY(!view->openGLRenderer());
    // The core's callbacks reach no renderer once the game is gone.
    QVERIFY(!OpenGLRenderer::getProcAddressCallback("glClear"));
    QCOMPARE(OpenGLRenderer::getCurrentFramebufferCallback(), uintptr_t(0));
}

void OpenGLCoreTest::refusesContextsItCannotShare_data()
{
    QTest::addColumn<int>("contextType");
    QTest::addColumn<bool>("share");
    QTest::addColumn<QString>("error");
    const QString noContext = u"Failed to create OpenGL context"_s;
    QTest::newRow("no presentation context")
        << 4 << false << u"No presentation context to share with"_s;
    QTest::newRow("none") << 0 << true << noContext;
    QTest::newRow("vulkan") << 6 << true << noContext;
    QTest::newRow("desktop core profile beside GLES") << 3 << true << noContext;
}

void OpenGLCoreTest::refusesContextsItCannotShare()
{
    QFETCH(int, contextType);
    QFETCH(bool, share);
    QFETCH(QString, error);

    GlRenderWindow presentation;
    QVERIFY(presentation.initialize());
    OpenGLRenderer renderer;
    QSignalSpy errors(&renderer, &OpenGLRenderer::errorOccurred);
    QVERIFY(!renderer.initializeForDirectPresentation(share ? presentation.context() : nullptr,
                                                      retro_hw_context_type(contextType), 3, 3));
    QVERIFY(!renderer.isInitialized());
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(), error);
    QVERIFY(!OpenGLRenderer::getProcAddressCallback("glClear"));
}

// The core raises its largest frame to 256 × 128 while it runs; a framebuffer left at its first
// size would cut off whatever it then draws beyond 128 × 64.
void OpenGLCoreTest::growsTheFramebufferForLargerAnnouncedFrames()
{
    qputenv("HW_GL_GROW", "1");
    GameView *view = showGame();
    QVERIFY(view && view->isGameLoaded());
    QVERIFY(view->openGLRenderer());
    QVERIFY(QTest::qWaitForWindowExposed(view->window()));
    QTRY_COMPARE(view->openGLRenderer()->currentFrameSize(), QSize(256, 128));
    QVERIFY(!MessageLog::startingWith(u"GameView: growing the core framebuffer from"_s).isEmpty());
    // The frames it draws into the larger framebuffer still show whole.
    QTRY_COMPARE(quadrantsOf(grabScreen(), QRect(80, 0, 640, 320)), kUpright);
}

// No framebuffer can be as wide as the core now says its frames are: every frame fails to begin,
// nine are skipped and the tenth stops the game, which stays loaded.
void OpenGLCoreTest::stopsTheGameAfterTenFramesThatCannotBegin()
{
    qputenv("HW_GL_GROW", "wide");
    GameView *view = showGame();
    QVERIFY(view && view->isGameLoaded());
    view->setRunning(true);
    QSignalSpy stopped(view, &GameView::deviceErrorOccurred);
    QVERIFY(stopped.wait(10000));
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(stopped.first().first().toString(),
             u"OpenGL rendering failed repeatedly. The game has been stopped."_s);
    QVERIFY(!view->isRunning());
    QVERIFY(view->isGameLoaded());
    const QStringList skipped =
        MessageLog::startingWith(u"GameView::runFrame() - OpenGL beginFrame() failed"_s);
    QCOMPARE(skipped.size(), 10);
    QCOMPARE(
        skipped.last(),
        u"GameView::runFrame() - OpenGL beginFrame() failed, skipping frame (failures: 10 )"_s);
}

void OpenGLCoreTest::aHostMayDeleteTheViewFromWhatTheCoreSaysInItsContextCalls_data()
{
    QTest::addColumn<QByteArray>("api");
    QTest::addColumn<bool>("atLoad");
    QTest::addColumn<bool>("onDevice");
    for (const char *api : {"gles", "vulkan"}) {
        QTest::addRow("context reset, %s", api) << QByteArray(api) << true << false;
        QTest::addRow("context destroyed, %s", api) << QByteArray(api) << false << false;
        // The view's own report that the device is ready, just before the context is reset.
        QTest::addRow("device ready, %s", api) << QByteArray(api) << true << true;
    }
}

// The core's context calls are its own code, run by the view as it sets up and ends the render
// path; a host that deletes the view on what the core says there must not unload it under them.
void OpenGLCoreTest::aHostMayDeleteTheViewFromWhatTheCoreSaysInItsContextCalls()
{
    QFETCH(QByteArray, api);
    QFETCH(bool, atLoad);
    QFETCH(bool, onDevice);
    qputenv("ZARVO_PRESENT_API", api);
    qputenv("HW_GL_REPORT", "1");
    QLibrary core(testCorePath(u"hw_gl"_s));
    QVERIFY(core.load());
    const auto busy = reinterpret_cast<int (*)()>(core.resolve("hw_gl_busy"));
    QVERIFY(busy);
    GameView *view = showGame();
    QVERIFY(view && view->isGameLoaded());
    if (atLoad)
        view->unloadGame();

    QPointer<GameView> alive = view;
    QList<bool> insideCall;
    const auto hostDeletes = [&] {
        insideCall.append(busy() > 0);
        if (alive)
            delete alive.data();
    };
    if (onDevice)
        connect(view, &GameView::hwDeviceReadyChanged, this, hostDeletes);
    else
        connect(view, &GameView::messageReceived, this, hostDeletes);
    if (atLoad)
        QVERIFY(!view->loadGame());
    else
        view->unloadGame();
    QVERIFY(!alive);
    QVERIFY(!insideCall.isEmpty());
    QVERIFY(!insideCall.contains(true));

    // The process goes on, and the next view plays.
    qunsetenv("HW_GL_REPORT");
    view = showGame();
    QVERIFY(view && view->isGameLoaded());
    QVERIFY(QTest::qWaitForWindowExposed(view->window()));
    QTRY_COMPARE(quadrantsOf(grabScreen(), QRect(80, 0, 640, 320)), kUpright);
}

QTEST_MAIN(OpenGLCoreTest)
#include "OpenGLCoreTest.moc"
