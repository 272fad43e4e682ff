// The downloads that exist on aarch64 alone: the ARMSX2 core out of its release, its companion
// bundle, the libraries of the maker's server beside it, and the maker's own build of a core.
// Built only for aarch64; elsewhere these rows of the catalogue are not downloadable.

#include "romm/cores/CoreDownloader.h"
#include "romm/cores/DownloadServers.h"
#include "support/MessageLog.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/romm/RommStandIn.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// Goes both into the settings and into the paths from maker(), and the two must match for a
// request to find its route.
const QString kToken = u"6f1d2c3b-aaaa-4bbb-8ccc-1234567890ab"_s;
// Begins with a slash because base() is put in front of it, and ends with a hyphen because each
// test appends the asset's own name, such as "Linux-arm64-libretro-core.tar.zst".
const QString kRelease = u"/ARMSX2/ARMSX2/releases/download/nightly-20260827/"
                         "ARMSX2-nightly-20260827-19dec9c211-"_s;

// Runs a program to its end in the folder and forwards its output to the test's own. False covers
// a program that cannot start, one still running after a minute, a crash and a non-zero exit code.
bool run(const QString &folder, const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

/// A shared library for this CPU, built from one line of C.
bool compileLibrary(const QString &folder, const QString &output, const QByteArray &source,
                    const QStringList &flags = {})
{
    // The flags follow source.c on purpose: a linker may drop a library named before the object
    // that needs its symbols. Each call overwrites source.c, so only the built output lasts.
    writeFile(folder + u"/source.c"_s, source);
    return run(folder, cCompiler(),
               QStringList{u"-shared"_s, u"-fPIC"_s, u"-o"_s, output, u"source.c"_s} + flags);
}

/// The tar.zst archive of a folder's entries, as the ARMSX2 project publishes its releases.
QByteArray tarZst(const QString &folder, const QStringList &entries)
{
    const QString out = folder + u"/out.tar.zst"_s;
    // zstd does not overwrite an existing file without being forced, and initTestCase() packs the
    // same folder twice.
    QFile::remove(out);
    // The second "sh" fills $0, so that "$@" holds every entry; without it the first entry would
    // be lost. Entries are relative to the folder, which gives archive names such as
    // ARMSX2/armsx2_libretro.so.
    if (!run(folder, u"sh"_s,
             QStringList{u"-c"_s, u"tar -cf - \"$@\" | zstd -q -o out.tar.zst"_s, u"sh"_s}
                 + entries))
        return {};
    return contentOf(out);
}

} // namespace

// initTestCase() builds the archives and libraries once, with the routes most tests share; init()
// resets settings, folders and the request list before each test. Routes are not reset there, so
// one added inside a test stays registered for the tests after it.
class Armsx2DownloadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void catalogueGivesTheAarch64Addresses();
    void installsTheCoreWithItsBundleAndLibraries();
    void aFailedBundleIsReportedAndTheCoreStays();
    void aCoreWithNoRoomToUnpackAsksForSpace();
    void installsTheMakersBuildOfACore();

private:
    void serve(const QString &path, const QByteArray &body);
    QString maker(const QString &artefact) const
    {
        return u"/webhook/%1/version/%2"_s.arg(kToken, artefact);
    }
    QString base() const { return m_server.url().toString(); }

    // Plays the buildbot, the ARMSX2 release host and the maker's server at once; only the path
    // tells them apart.
    RommStandIn m_server;
    QTemporaryDir m_work;
    QString m_cores;
    QString m_system;
    QByteArray m_core;
    QByteArray m_bundle;
    QByteArray m_library;
};

void Armsx2DownloadTest::serve(const QString &path, const QByteArray &body)
{
    // The path and body are captured by value because the route outlives this call. The match is
    // exact, and any other path gets no answer from this route.
    m_server.addRoute(
        [path, body](const RommStandIn::Request &request) -> std::optional<RommStandIn::Response> {
            if (request.path != path)
                return std::nullopt;
            return RommStandIn::Response{.status = 200, .headers = {}, .body = body};
        });
}

void Armsx2DownloadTest::initTestCase()
{
    QVERIFY(DownloadServers::buildIsAarch64());
    // Set before init() first opens QSettings, so that its clear() empties a store of the test's
    // own.
    QCoreApplication::setOrganizationName(u"ZarvoTest"_s);
    QVERIFY(m_server.listen());

    // The core needs a library that only the bundle brings, and its search path names a folder
    // that does not exist: it loads only once the bundle is unpacked beside it and the path is
    // rewritten to its own folder.
    const QString build = m_work.filePath(u"build"_s);
    const QString lib = build + u"/ARMSX2/lib"_s;
    QVERIFY(QDir().mkpath(lib));
    // Comes first because the core below links against this library.
    QVERIFY(compileLibrary(build, lib + u"/libpcsx2_support.so"_s,
                           "int pcsx2_support(void) { return 7; }\n"));
    // The version is computed through the bundle's library, 7 - 6 = 1, so a correct answer proves
    // that the call really crossed into it.
    QVERIFY(compileLibrary(build, build + u"/ARMSX2/armsx2_libretro.so"_s,
                           "int pcsx2_support(void);\n"
                           "unsigned retro_api_version(void) { return pcsx2_support() - 6; }\n",
                           {u"-L"_s + lib, u"-lpcsx2_support"_s, u"-Wl,-rpath,/opt/armsx2/lib"_s}));
    QVERIFY(CoreDownloader::isLibraryForThisCpu(build + u"/ARMSX2/armsx2_libretro.so"_s));
    m_core = tarZst(build, {u"ARMSX2/armsx2_libretro.so"_s});
    QVERIFY(!m_core.isEmpty());
    // The ARMSX2 folder is packed whole for the bundle below. A core left here would travel in it
    // and blur which archive the installed core came from.
    QVERIFY(QFile::remove(build + u"/ARMSX2/armsx2_libretro.so"_s));

    // The bundle: a library for this CPU, one for another, a data file, and a library at the top
    // of the archive, outside any folder.
    QByteArray foreign = contentOf(lib + u"/libpcsx2_support.so"_s);
    // Bytes 18 and 19 of an ELF header hold the machine type, low byte first on this CPU: 62 + 0 *
    // 256 = 62. All else stays a valid library, so only the CPU check can reject it.
    foreign[18] = char(62); // x86-64
    foreign[19] = 0;
    writeFile(lib + u"/libforeign.so"_s, foreign);
    writeFile(build + u"/ARMSX2/resources/shaders/fxaa.fx"_s, "// fxaa\n");
    // Lies under lib/ and not under ARMSX2/, and the install test's listing has no x.so: it must
    // not be placed.
    writeFile(build + u"/lib/x.so"_s, contentOf(lib + u"/libpcsx2_support.so"_s));
    m_bundle = tarZst(build, {u"ARMSX2"_s, u"lib"_s});
    QVERIFY(!m_bundle.isEmpty());
    m_library = contentOf(lib + u"/libpcsx2_support.so"_s);

    serve(kRelease + u"Linux-arm64-libretro-core.tar.zst"_s, m_core);
    // The served names carry a version suffix that the installed names lack: libjpeg.so.8-3.0.3
    // ends up as libjpeg.so.8.
    serve(maker(u"libjpeg.so.8-3.0.3"_s), m_library);
    serve(maker(u"libshaderc_shared.so.1-20260827-19dec9c211"_s), m_library);
    // Another core's bytes serve here, since the test needs only a library for this CPU whose
    // content it can compare.
    serve(maker(u"mupen64plus_next_libretro.so"_s), contentOf(realCorePath(u"nestopia"_s)));
}

void Armsx2DownloadTest::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(u"Downloads/BuildbotUrl"_s, base());
    settings.setValue(u"Downloads/Armsx2Url"_s, base());
    settings.setValue(u"Downloads/MakerUrl"_s, base());
    settings.setValue(u"Downloads/MakerToken"_s, kToken);
    m_cores = m_work.filePath(u"cores"_s);
    m_system = m_work.filePath(u"system"_s);
    // A core left by an earlier test would make isCoreDownloaded() true in the test that expects
    // no core after a full disk.
    QDir(m_cores).removeRecursively();
    QDir(m_system).removeRecursively();
    m_server.clearRequests();
}

void Armsx2DownloadTest::catalogueGivesTheAarch64Addresses()
{
    CoreDownloader downloader;
    const QVariantMap armsx2 = downloader.getCoreInfo(u"armsx2"_s);
    QCOMPARE(armsx2.value(u"manualInstallOnly"_s).toBool(), false);
    QCOMPARE(armsx2.value(u"downloadUrl"_s).toString(),
             base() + kRelease + u"Linux-arm64-libretro-core.tar.zst"_s);
    QCOMPARE(armsx2.value(u"bundleUrl"_s).toString(),
             base() + kRelease + u"Linux-arm64-SDL-handheld.tar.zst"_s);
    // The maker's build is named with its token hidden.
    QCOMPARE(downloader.getCoreInfo(u"mupen64plus_next"_s).value(u"downloadUrl"_s).toString(),
             base() + u"/webhook/***/version/mupen64plus_next_libretro.so"_s);
    QCOMPARE(DownloadServers::nightlyCorePath(), u"linux/aarch64/latest"_s);
}

void Armsx2DownloadTest::installsTheCoreWithItsBundleAndLibraries()
{
    // The bundle is served from here on, not from initTestCase().
    serve(kRelease + u"Linux-arm64-SDL-handheld.tar.zst"_s, m_bundle);
    CoreDownloader downloader;
    downloader.setCoresDirectory(m_cores);
    downloader.setSystemDirectory(m_system);
    QSignalSpy complete(&downloader, &CoreDownloader::downloadComplete);
    QSignalSpy errors(&downloader, &CoreDownloader::errorOccurred);
    MessageLog::install();
    // Drops earlier lines, so that the messages checked below belong to this download.
    MessageLog::clear();
    downloader.downloadCore(u"armsx2"_s);
    QVERIFY(complete.wait(60'000));
    QCOMPARE(errors.count(), 0);

    const QString core = m_cores + u"/armsx2_libretro.so"_s;
    QCOMPARE(complete.first(), (QVariantList{u"armsx2"_s, core}));
    const QDir cores(m_cores);
    // Every library but the foreign one, beside the core, and the link to the shader compiler.
    QCOMPARE(cores.entryList(QDir::Files | QDir::System, QDir::Name),
             (QStringList{u"armsx2_libretro.so"_s, u"libjpeg.so.8"_s, u"libpcsx2_support.so"_s,
                          u"libshaderc.so.1"_s, u"libshaderc_shared.so.1"_s}));
    for (const QString &file : {u"libpcsx2_support.so"_s, u"libjpeg.so.8"_s,
                                u"libshaderc_shared.so.1"_s, u"armsx2_libretro.so"_s}) {
        // testFlags() is true only when all three execute bits are set.
        QVERIFY2(QFile::permissions(cores.filePath(file))
                     .testFlags(QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther),
                 qPrintable(file));
        QVERIFY2(CoreDownloader::isLibraryForThisCpu(cores.filePath(file)), qPrintable(file));
    }
    // symLinkTarget() returns an absolute path, even for a relative link.
    QCOMPARE(QFileInfo(cores.filePath(u"libshaderc.so.1"_s)).symLinkTarget(),
             cores.filePath(u"libshaderc_shared.so.1"_s));
    // The archive's ARMSX2/resources is unpacked to pcsx2/resources in the system folder, apart
    // from the libraries.
    QCOMPARE(contentOf(m_system + u"/pcsx2/resources/shaders/fxaa.fx"_s), "// fxaa\n");
    const QStringList log = MessageLog::lines();
    QVERIFY(!log.filter(u"refusing ARMSX2/lib/libforeign.so"_s).isEmpty());
    QVERIFY(!log.filter(u"libpcap is not installed"_s).isEmpty());

    // The core finds the bundle's library through its rewritten search path, under this CPU.
    QLibrary library(core);
    using Version = unsigned (*)();
    // resolve() loads the library first, so a dependency that cannot be found shows up here as a
    // null pointer, with the reason in errorString().
    const auto version = reinterpret_cast<Version>(library.resolve("retro_api_version"));
    QVERIFY2(version, qPrintable(library.errorString()));
    QCOMPARE(version(), 1u);
    library.unload();

    // Before every start the same step finds everything in place and fetches nothing again.
    m_server.clearRequests();
    downloader.placeCompatLibraries(u"armsx2"_s);
    QCOMPARE(m_server.requests().size(), 0);
}

void Armsx2DownloadTest::aFailedBundleIsReportedAndTheCoreStays()
{
    // Only the bundle's address fails; the core and the maker's libraries are still answered. A
    // fault is used because the bundle's route may remain from an earlier test.
    m_server.addFault({.pathPrefix = kRelease + u"Linux-arm64-SDL-handheld"_s, .status = 404});
    CoreDownloader downloader;
    downloader.setCoresDirectory(m_cores);
    downloader.setSystemDirectory(m_system);
    QSignalSpy complete(&downloader, &CoreDownloader::downloadComplete);
    QSignalSpy errors(&downloader, &CoreDownloader::errorOccurred);
    downloader.downloadCore(u"armsx2"_s);
    QVERIFY(complete.wait(60'000));
    // Lifted before the checks below, since a failing check returns at once and would leave the
    // fault to later tests.
    m_server.clearFaults();
    // Completion and one error arrive together: a missing bundle does not undo the core.
    QCOMPARE(errors.count(), 1);
    QVERIFY2(errors.first().first().toString().startsWith(
                 u"armsx2 downloaded, but the libraries it needs could not be fetched: "_s),
             qPrintable(errors.first().first().toString()));
    QVERIFY(downloader.isCoreDownloaded(u"armsx2"_s));
    QVERIFY(!QFileInfo::exists(m_system + u"/pcsx2/resources"_s));
}

void Armsx2DownloadTest::aCoreWithNoRoomToUnpackAsksForSpace()
{
    CoreDownloader downloader;
    downloader.setCoresDirectory(m_cores);
    downloader.setSystemDirectory(m_system);
    QSignalSpy errors(&downloader, &CoreDownloader::errorOccurred);
    {
        // Room for the download, not for what it unpacks to.
        const FullDisk full(m_core.size() + 1);
        downloader.downloadCore(u"armsx2"_s);
        QVERIFY(errors.wait(60'000));
    }
    QCOMPARE(downloader.errorKind(), FailureKind::DiskFull);
    // A core that could not be unpacked must not count as installed.
    QVERIFY(!downloader.isCoreDownloaded(u"armsx2"_s));
}

void Armsx2DownloadTest::installsTheMakersBuildOfACore()
{
    CoreDownloader downloader;
    downloader.setCoresDirectory(m_cores);
    QSignalSpy complete(&downloader, &CoreDownloader::downloadComplete);
    QSignalSpy errors(&downloader, &CoreDownloader::errorOccurred);
    downloader.downloadCore(u"mupen64plus_next"_s);
    QVERIFY(complete.wait(60'000));
    QCOMPARE(errors.count(), 0);
    // All servers share one address, so the path of the first request shows that the maker was
    // asked before any other.
    QCOMPARE(m_server.requests().first().path, maker(u"mupen64plus_next_libretro.so"_s));
    const QString path = m_cores + u"/mupen64plus_next_libretro.so"_s;
    // This build is served as a bare library, not an archive, and must arrive byte for byte.
    QCOMPARE(contentOf(path), contentOf(realCorePath(u"nestopia"_s)));
    QVERIFY(CoreDownloader::isLibraryForThisCpu(path));
}

QTEST_GUILESS_MAIN(Armsx2DownloadTest)
#include "Armsx2DownloadTest.moc"
