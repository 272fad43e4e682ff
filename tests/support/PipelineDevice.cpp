#include "support/PipelineDevice.h"

#include "support/PlatformHelper.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/romm/RommStandIn.h"

#include <QProcess>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace Zarvo::Test {

// The file is copied under its entry name and zipped from within that folder, so the archive holds
// a bare name without folders. It needs the zip program; serveCores treats an empty result as
// failure.
QByteArray zipped(const QString &file, const QString &entryName)
{
    const QTemporaryDir folder;
    QFile::copy(file, folder.filePath(entryName));
    QProcess zip;
    zip.setWorkingDirectory(folder.path());
    zip.start(u"zip"_s, {u"-q"_s, u"out.zip"_s, entryName});
    zip.waitForFinished();
    return contentOf(folder.filePath(u"out.zip"_s));
}

// The path follows the processor this program is built for: the stem "abc" on x86_64 gives
// "/nightly/linux/x86_64/latest/abc_libretro.so.zip".
QString nightly(const QString &stem)
{
#if defined(__aarch64__)
    const QString cpu = u"aarch64"_s;
#else
    const QString cpu = u"x86_64"_s;
#endif
    return u"/nightly/linux/%1/latest/%2_libretro.so.zip"_s.arg(cpu, stem);
}

bool serveCores(RommStandIn &server, const QStringList &cores)
{
    for (const QString &core : cores) {
        const QByteArray zip = zipped(realCorePath(core), core + u"_libretro.so"_s);
        if (zip.isEmpty())
            return false;
        const QString path = nightly(core);
        // The route holds its own copies of path and archive, so each core is zipped once and
        // stays available after this function returns.
        server.addRoute(
            [path,
             zip](const RommStandIn::Request &request) -> std::optional<RommStandIn::Response> {
                if (request.path != path)
                    return std::nullopt;
                return RommStandIn::Response{.status = 200, .headers = {}, .body = zip};
            });
    }
    return true;
}

PipelineDevice::PipelineDevice(const RommStandIn &server, const QString &root,
                               const QByteArray &windowQml)
{
    // Every standard folder of the application lies under this device's root.
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + u"/data"_s));
    // These variables belong to the whole process, so a device built later redirects the folders
    // for everything that looks them up afterwards.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root + u"/cache"_s));
    session.setPersistPath(root + u"/session.json"_s);
    session.setBaseUrl(server.url());
    session.setApiToken(server.token());
    client.setSession(&session);
    cache.setClient(&client);
    // PlatformHelper is asked after the variables above are set, so the folders it gives can
    // follow them.
    cache.setCacheDirectory(PlatformHelper().getRomCacheDirectory());
    downloader.setCoresDirectory(root + u"/cores"_s);
    downloader.refreshDownloadedCores();
    downloader.setSystemDirectory(PlatformHelper().getSystemDirectory());
    sync.setClient(&client);
    sync.setCoreResolver(&resolver);
    library.setCacheDirectory(cache.cacheDirectory());
    library.setSideloadDirectory(root + u"/games"_s);
    reachability.setClient(&client);

    engine.loadData(windowQml);
    // If the QML fails to load there is no root object, and window and view are both null.
    window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    view = window ? window->findChild<GameView *>(u"view"_s) : nullptr;

    // This has to follow the loading of the QML, since the view exists only from then on.
    coordinator.setClient(&client);
    coordinator.setCache(&cache);
    coordinator.setCoreResolver(&resolver);
    coordinator.setCoreDownloader(&downloader);
    coordinator.setGameView(view);
    coordinator.setSramManager(&sram);
    coordinator.setSaveSync(&sync);
    coordinator.setLocalLibrary(&library);
    coordinator.setReachability(&reachability);
}

} // namespace Zarvo::Test
