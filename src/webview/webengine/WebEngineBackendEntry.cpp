// What the web view controller looks up when it opens this library; nothing else is exported.

#include "webview/WebViewBackendLibrary.h"
#include "webview/webengine/WebViewBackendWebEngine.h"

extern "C" Q_DECL_EXPORT int zarvoWebViewBackendInterface()
{
    return Zarvo::WebViewBackendLibrary::kInterface;
}

extern "C" Q_DECL_EXPORT Zarvo::IWebViewBackend *
zarvoCreateWebViewBackend(const Zarvo::WebViewBackendServices *services)
{
    if (!services)
        return nullptr;
    return new Zarvo::WebViewBackendWebEngine(*services);
}
