#include "webview/WebViewControllerPrivate.h"

#include <QDebug>

namespace Zarvo {

QUrl WebViewController::sessionAddress() const
{
    return {};
}

void WebViewController::refreshSessionCookies() {}

} // namespace Zarvo
