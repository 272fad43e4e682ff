/*
 * Reads the head of an HTTP request into an OfflineRequest without touching a body. The request
 * line gives the method, path, query and keep-alive default. Headers then adjust keepAlive,
 * foreignHost or declaresBody, and other header names are ignored.
 */
#include "romm/offline/OfflineRequest.h"

#include <QList>
#include <QStringList>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// Compares without case or port: LocalHost:8080 becomes localhost and matches. An empty port after
// the colon is accepted, but 99999 does not fit 16 bits and gives false.
bool isLoopbackHost(QByteArrayView value)
{
    QByteArray host = value.trimmed().toByteArray().toLower();
    const qsizetype colon = host.lastIndexOf(':');
    if (colon >= 0) {
        const QByteArray port = host.mid(colon + 1);
        bool isNumber = false;
        port.toUShort(&isNumber);
        if (!isNumber && !port.isEmpty())
            return false;
        host.truncate(colon);
    }
    return host == "127.0.0.1" || host == "localhost";
}

} // namespace

OfflineRequest parseOfflineRequest(QByteArrayView head)
{
    OfflineRequest request;
    const QList<QByteArray> lines = head.toByteArray().split('\n');
    const QByteArray &firstLine = lines.first();
    const QList<QByteArray> parts = firstLine.trimmed().split(' ');
    // Without a target the request is returned as constructed.
    if (parts.size() < 2)
        return request;

    request.valid = true;
    request.method = QString::fromLatin1(parts[0]);
    const QUrl target(QString::fromUtf8(parts[1]), QUrl::TolerantMode);
    request.path = target.path(QUrl::FullyDecoded);
    request.query = QUrlQuery(target);
    // Default taken from the version; a Connection header below overrides it.
    request.keepAlive = firstLine.contains("HTTP/1.1");

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed().toLower();
        const qsizetype colon = line.indexOf(':');
        // Passes over blank lines and those without a name before the colon.
        if (colon <= 0)
            continue;
        const QByteArrayView name = QByteArrayView(line).first(colon).trimmed();
        const QByteArrayView value = QByteArrayView(line).sliced(colon + 1).trimmed();
        if (name == "connection") {
            request.keepAlive = !value.contains("close");
        } else if (name == "host") {
            request.foreignHost = !isLoopbackHost(value);
        } else if (name == "content-length") {
            // Once set it stays set, so a later length of 0 cannot undo it.
            request.declaresBody = request.declaresBody || value != "0";
        } else if (name == "transfer-encoding") {
            request.declaresBody = true;
        }
    }
    return request;
}

} // namespace Zarvo
