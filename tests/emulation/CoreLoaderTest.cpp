/*
 * Runs CoreLoader against real libretro cores and against small test cores that each break, or
 * need, one particular thing. A load is judged by its return value, its signals, its error text
 * and the functions it resolves, and some tests call into the core to prove that its code is
 * really mapped. The stub folders are passed through environment variables, which stay set for the
 * whole process, as do libraries once preloaded. The order of the tests therefore matters.
 */
#include "emulation/CoreLoader.h"
#include "support/MessageLog.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include <QLibrary>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;

class CoreLoaderTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs these slots in the order of their declaration, so moving a line here changes
    // which test sees the process first.
    void readsTheRealCoresSystemInfo_data();
    void readsTheRealCoresSystemInfo();
    void reportsEachBrokenCoreExactly_data();
    void reportsEachBrokenCoreExactly();
    void loadsACoreWhoseSiblingLibraryIsMissingOnTheRetry();
    void preloadsEachSetOfStubsAndRetries();
    void failedLoadClosesTheCoreThatWasOpen();
    void closingACoreLeavesItOpenForItsOtherHolders_data();
    void closingACoreLeavesItOpenForItsOtherHolders();
};

void CoreLoaderTest::readsTheRealCoresSystemInfo_data()
{
    QTest::addColumn<QString>("core");
    QTest::addColumn<QString>("name");
    QTest::newRow("gambatte") << "gambatte"
                              << "Gambatte";
    QTest::newRow("mgba") << "mgba"
                          << "mGBA";
    QTest::newRow("nestopia") << "nestopia"
                              << "Nestopia";
}

void CoreLoaderTest::readsTheRealCoresSystemInfo()
{
    QFETCH(QString, core);
    QFETCH(QString, name);
    CoreLoader loader;
    // Created before the load, so that it counts the signal sent from inside the call.
    QSignalSpy loaded(&loader, &CoreLoader::loadedChanged);
    QVERIFY2(loader.load(Test::realCorePath(core)), qPrintable(loader.lastError()));
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(loader.libraryName(), name);
    QCOMPARE(loader.apiVersion(), 1u);
    QVERIFY(loader.symbols() && loader.symbols()->retro_run);
    QVERIFY(!loader.validExtensions().isEmpty());
    // The lookup goes by path and names the loader that holds the core, here the only one. After
    // unload() the same question must give null, or a later load would take the core for one still
    // in use.
    QVERIFY(CoreLoader::openElsewhere(Test::realCorePath(core)) == &loader);

    loader.unload();
    QVERIFY(!loader.isLoaded());
    QVERIFY(!loader.symbols());
    QVERIFY(loader.libraryName().isEmpty());
    QVERIFY(!CoreLoader::openElsewhere(Test::realCorePath(core)));
}

void CoreLoaderTest::reportsEachBrokenCoreExactly_data()
{
    // Static because the rows run after this function has returned, and the file written below
    // must still be there.
    static QTemporaryDir dir;
    const QString notALibrary = dir.filePath(u"text_libretro.so"_s);
    // These 20 bytes are fewer than an ELF header takes, which is why the expected message says
    // "file too short"; a longer text would give another error.
    Test::writeFile(notALibrary, "not a shared library");
    const QString missing = dir.filePath(u"missing_libretro.so"_s);
    const QString needsXi = Test::testCorePath(u"host_needs_xi"_s);

    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing file") << missing << u"Core file does not exist: "_s + missing;
    // The message has %1 twice, and a single arg() call fills both places with the path.
    QTest::newRow("not a library")
        << notALibrary
        << u"Failed to load library: Cannot load library %1: (%1: file too short)"_s.arg(
               notALibrary);
    QTest::newRow("required symbol missing")
        << Test::testCorePath(u"host_no_region"_s)
        << u"Failed to resolve all required libretro symbols"_s;
    QTest::newRow("API version 2")
        << Test::testCorePath(u"host_api2"_s) << u"API version mismatch: core has 2, expected 1"_s;
    // The first part is the dynamic loader's own text. CoreLoader adds the explanation after the
    // dashes when the missing library belongs to X11.
    QTest::newRow("X11 library missing")
        << needsXi
        << u"Failed to load library: Cannot load library %1: (libXi.so.99: cannot open shared "
           u"object file: No "
           "such file or directory) -- this core was built for a desktop X11 system and this "
           "device runs "
           "Wayland, with no X libraries. That is usually a link-time dependency rather than one "
           "the core "
           "uses, so stub libraries can satisfy it."_s.arg(needsXi);
}

void CoreLoaderTest::reportsEachBrokenCoreExactly()
{
    QFETCH(QString, path);
    QFETCH(QString, message);
    // The stubs the device would carry are absent here, so the X11 retry has nothing to load.
    qputenv("ZARVO_X11_STUB_DIR", QFile::encodeName(QDir::tempPath() + u"/no-stubs"_s));

    CoreLoader loader;
    QSignalSpy errors(&loader, &CoreLoader::errorOccurred);
    QVERIFY(!loader.load(path));
    QVERIFY(!loader.isLoaded());
    QVERIFY(!loader.symbols());
    // One failed load sends one signal, and its text is the same as lastError(), so a host may use
    // either.
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), message);
    QCOMPARE(loader.lastError(), message);
}

void CoreLoaderTest::loadsACoreWhoseSiblingLibraryIsMissingOnTheRetry()
{
    CoreLoader loader;
    // This core has a build folder of its own, apart from those that testCorePath() finds.
    const QString path = Test::buildPath(u"test-cores/host-sidecar/host_sidecar_libretro.so"_s);
    QVERIFY2(loader.load(path), qPrintable(loader.lastError()));
    QCOMPARE(loader.libraryName(), u"Host Test Core"_s);
    // No session stands between the test and the core here, so the test itself pairs retro_init
    // with retro_deinit while the core is loaded.
    loader.symbols()->retro_init();
    // The core's first save byte holds what its sibling library answered.
    QCOMPARE(static_cast<const uint8_t *>(
                 loader.symbols()->retro_get_memory_data(RETRO_MEMORY_SAVE_RAM))[0],
             42);
    loader.symbols()->retro_deinit();
}

// After the table of broken cores: once loaded, the stubs answer for the X11 library it misses.
void CoreLoaderTest::preloadsEachSetOfStubsAndRetries()
{
    const QString stubs = Test::buildPath(u"test-cores/stubs"_s);
    // Replaces the empty folder that the table of broken cores left in this variable. Both must be
    // set before load(), which looks for the stubs when the first attempt fails.
    qputenv("ZARVO_X11_STUB_DIR", QFile::encodeName(stubs + u"/x11"_s));
    qputenv("ZARVO_GL_STUB_DIR", QFile::encodeName(stubs + u"/gl"_s));
    Test::MessageLog::install();
    // Drops earlier lines, so that the exact counts below cover this one load.
    Test::MessageLog::clear();

    CoreLoader loader;
    const QString path = Test::testCorePath(u"host_needs_stubs"_s);
    // The core lacks libraries from two sets, and the dynamic loader reports one missing library
    // at a time. The first attempt fails on one set, the first retry on the other, and the second
    // retry succeeds: three attempts, two "retrying" lines.
    QVERIFY2(loader.load(path), qPrintable(loader.lastError()));
    loader.symbols()->retro_init();
    QCOMPARE(static_cast<const uint8_t *>(
                 loader.symbols()->retro_get_memory_data(RETRO_MEMORY_SAVE_RAM))[0],
             42);
    loader.symbols()->retro_deinit();

    // One retry for each missing library; paths stand quoted, as every text argument of a line.
    QCOMPARE(Test::MessageLog::startingWith(u"CoreLoader: retrying"_s),
             QStringList(2, u"CoreLoader: retrying \"%1\" after preloading"_s.arg(path)));
    const QStringList loaded = Test::MessageLog::startingWith(u"CoreLoader: loaded"_s);
    // One line for each set, though each set holds two libraries. The X11 set comes first, and the
    // checks below rely on that order.
    QCOMPARE(loaded.size(), 2);
    QVERIFY2(loaded[0].startsWith(u"CoreLoader: loaded stub libX11.so.6 and libXi.so.6 --"_s)
                 && loaded[0].endsWith(u" from \"%1/x11\""_s.arg(stubs)),
             qPrintable(loaded[0]));
    QVERIFY2(loaded[1].startsWith(u"CoreLoader: loaded stub libOpenGL.so.0 and libGLX.so.0"_s)
                 && loaded[1].endsWith(u" from \"%1/gl\""_s.arg(stubs)),
             qPrintable(loaded[1]));
}

void CoreLoaderTest::failedLoadClosesTheCoreThatWasOpen()
{
    CoreLoader loader;
    QVERIFY(loader.load(Test::testCorePath(u"host_good"_s)));
    // Created after the good load, so the one signal counted below comes from the failed load
    // closing the old core.
    QSignalSpy loaded(&loader, &CoreLoader::loadedChanged);
    QVERIFY(!loader.load(u"/nowhere/core_libretro.so"_s));
    QCOMPARE(loaded.count(), 1);
    QVERIFY(!loader.isLoaded());
    // Neither the old path nor the one that failed is kept.
    QVERIFY(loader.corePath().isEmpty());
}

void CoreLoaderTest::closingACoreLeavesItOpenForItsOtherHolders_data()
{
    QTest::addColumn<bool>("hostHandle");
    QTest::newRow("another loader") << false;
    QTest::newRow("the host's own handle") << true;
}

// A second session, or the host itself, may hold the same core: closing it in one loader must
// not take it away from under the other, whose next call would land in unmapped memory.
void CoreLoaderTest::closingACoreLeavesItOpenForItsOtherHolders()
{
    QFETCH(bool, hostHandle);
    const QString path = Test::testCorePath(u"host_good"_s);
    // Naming the file does not open it; that takes load(). In each row just one of the two holders
    // opens the core before the loader does.
    QLibrary host(path);
    CoreLoader other;
    if (hostHandle)
        QVERIFY(host.load());
    else
        QVERIFY(other.load(path));
    {
        CoreLoader loader;
        QVERIFY(loader.load(path));
        // The loader is closed here and then destroyed already unloaded; neither step may take the
        // other holder's reference.
        loader.unload();
    }
    if (hostHandle) {
        QVERIFY(host.isLoaded());
        // isLoaded() tells only what this holder believes. Calling a function of the core shows
        // that its code is still mapped.
        const auto version = reinterpret_cast<unsigned (*)()>(host.resolve("retro_api_version"));
        QVERIFY(version);
        QCOMPARE(version(), 1u);
    } else {
        QVERIFY(other.isLoaded());
        QCOMPARE(other.symbols()->retro_api_version(), 1u);
    }
}

QTEST_GUILESS_MAIN(CoreLoaderTest)
#include "CoreLoaderTest.moc"
