#include "support/JsonNumbers.h"
#include "webview/PageMessage.h"
#include "webview/WebViewController.h"

#include <cstdint>

// The page's messages and addresses, from a page that may be hostile: no text may crash or hang
// the host, and no id may come out of the reading changed beyond what JSON holds exactly.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace Zarvo;
    static const bool quiet = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return true;
    }();
    Q_UNUSED(quiet)

    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const std::optional<QJsonObject> message = parsePageMessage(text)) {
        const qint64 id = integerOr(*message, u"romId", -1);
        if (id > (qint64(1) << 53) || id < -(qint64(1) << 53))
            __builtin_trap();
    }
    static WebViewController controller;
    controller.handleBridgeMessage(text);

    QString player;
    const qint64 play = WebViewController::romIdFromPlayRoute(text, &player);
    if (play != -1 && player.isEmpty())
        __builtin_trap();
    (void)WebViewController::romIdFromDetailRoute(text);
    (void)WebViewController::romIdFromContentUrl(text);
    (void)WebViewController::isInPagePlayerAsset(text);
    return 0;
}
