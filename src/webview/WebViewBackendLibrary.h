#pragma once

#include <QString>

namespace Zarvo {

class IWebViewBackend;

/// What the controller lends a backend that lives in a library of its own, which cannot call into
/// this library's hidden functions.
struct WebViewBackendServices
{
    /// Whether the address is a file of the page's own in-browser player, which must not load.
    bool (*isInPagePlayerAsset)(const QString &address) = nullptr;
    /// Whether the path (decoded, without the query) is the device platform's icon, which only the
    /// library's loopback server has.
    bool (*isDevicePlatformIcon)(const QString &path) = nullptr;
};

// The entry points of the web engine backend's library. The controller opens that library only
// when it starts the browser, so that a host that never shows RomM's own pages never loads the
// browser engine. Both sides are built from one tree; the interface number refuses a copy of the
// library left from another build, whose classes would not match these.
namespace WebViewBackendLibrary {

/// Raised whenever IWebViewBackend, WebViewBackendServices or these entry points change.
inline constexpr int kInterface = 2;
inline constexpr char kInterfaceSymbol[] = "zarvoWebViewBackendInterface";
inline constexpr char kCreateSymbol[] = "zarvoCreateWebViewBackend";
/// The library's file, in the folder `zarvo` beside this library.
inline constexpr char kFileName[] = "libZarvoWebEngine.so";

using InterfaceFunction = int (*)();
/// A new backend the caller owns, or null.
using CreateFunction = IWebViewBackend *(*)(const WebViewBackendServices *services);

} // namespace WebViewBackendLibrary

} // namespace Zarvo
