#pragma once

#include <QString>

#include <memory>

namespace Zarvo {

class IWebViewBackend;

/// Where the web engine backend's library is: `ZARVO_WEBVIEW_LIBRARY` when set, else the folder
/// `zarvo` beside this library.
[[nodiscard]] QString webEngineBackendPath();

/// The web engine backend, from its library; null with a user-facing reason, which names the file
/// and the loader's error, when the library cannot be found, loaded or used. GUI thread only.
[[nodiscard]] std::unique_ptr<IWebViewBackend> loadWebEngineBackend(QString *error);

} // namespace Zarvo
