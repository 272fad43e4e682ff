/*
 * Passes a message from the page on as a signal only if it carries the key given at construction.
 */
#include "webview/webengine/WebEngineHostObject.h"
#include "support/LogCategories.h"

#include <QDebug>

namespace Zarvo {

WebEngineHostObject::WebEngineHostObject(QString key, QObject *parent)
    : QObject(parent)
    , m_key(std::move(key))
{
}

void WebEngineHostObject::postMessage(const QString &json, const QString &key)
{
    // The log line leaves out both the message and the key.
    if (key != m_key) {
        qCWarning(zarvoWebView)
            << "WebEngineHostObject: dropped a message from a frame without the page key";
        return;
    }
    emit messageReceived(json);
}

} // namespace Zarvo
