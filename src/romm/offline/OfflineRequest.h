#pragma once

#include <QByteArrayView>
#include <QString>
#include <QUrlQuery>

namespace Zarvo {

/// One request head as the loopback server reads it. Pure, so the parser can be fuzzed.
struct OfflineRequest
{
    /// False when the request line has fewer than two parts: the connection closes unanswered.
    bool valid = false;
    QString method;
    /// Percent-decoded, without the query.
    QString path;
    QUrlQuery query;
    bool keepAlive = false;
    /// A Host header that names neither 127.0.0.1 nor localhost: a page of another site that
    /// reached the loopback port by renaming itself (DNS rebinding).
    bool foreignHost = false;
    /// Content-Length above 0 or a transfer encoding: the body is not read, so the connection
    /// must end with this answer rather than read the body as the next request.
    bool declaresBody = false;
};

/// `head` is everything before the blank line that ends it.
[[nodiscard]] OfflineRequest parseOfflineRequest(QByteArrayView head);

} // namespace Zarvo
