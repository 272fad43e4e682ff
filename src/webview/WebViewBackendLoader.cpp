#include "webview/WebViewBackendLoader.h"

#include "romm/offline/OfflineRommRouter.h"
#include "webview/IWebViewBackend.h"
#include "webview/WebViewBackendLibrary.h"
#include "webview/WebViewController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("WebViewController", text);
}

// The folder this library was loaded from, found through one of its own functions.
QString ownFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&webEngineBackendPath), &info) == 0
        || !info.dli_fname)
        return {};
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
}

} // namespace

QString webEngineBackendPath()
{
    const QString chosen = qEnvironmentVariable("ZARVO_WEBVIEW_LIBRARY");
    if (!chosen.isEmpty())
        return chosen;
    const QString file = QString::fromLatin1(WebViewBackendLibrary::kFileName);
    const QString folder = ownFolder();
    return folder.isEmpty() ? file : QDir(folder).filePath(u"zarvo/"_s + file);
}

std::unique_ptr<IWebViewBackend> loadWebEngineBackend(QString *error)
{
    using namespace WebViewBackendLibrary;
    const QString path = webEngineBackendPath();
    // Opened by the system loader itself, whose words then name this file: Qt's loader would try
    // other names after it and report the last. Every symbol is bound now, so that a library built
    // against another Qt fails here and not later inside the browser. It is never closed: the
    // browser engine it brings cannot be taken out of a running process.
    void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *error = tr("The RomM browser cannot start: its library %1 could not be loaded (%2).")
                     .arg(path, QString::fromLocal8Bit(dlerror()));
        return nullptr;
    }
    dlerror();
    const auto interface = reinterpret_cast<InterfaceFunction>(dlsym(handle, kInterfaceSymbol));
    const auto create = reinterpret_cast<CreateFunction>(dlsym(handle, kCreateSymbol));
    if (!interface || !create) {
        const char *why = dlerror();
        *error = tr("The RomM browser cannot start: %1 is not its library (%2).")
                     .arg(path, QString::fromLocal8Bit(why ? why : "no entry point"));
        return nullptr;
    }
    if (const int found = interface(); found != kInterface) {
        *error = tr("The RomM browser cannot start: its library %1 comes from another version of "
                    "Zarvo (interface %2, this one needs %3).")
                     .arg(path, QString::number(found), QString::number(kInterface));
        return nullptr;
    }
    static const WebViewBackendServices services{&WebViewController::isInPagePlayerAsset,
                                                 &OfflineRommRouter::isDevicePlatformIconPath};
    std::unique_ptr<IWebViewBackend> backend(create(&services));
    if (!backend)
        *error = tr("The RomM browser cannot start: its library %1 made no backend.").arg(path);
    return backend;
}

} // namespace Zarvo
