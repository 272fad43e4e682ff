/*
 * A small HTTP server on loopback that plays the library's web site for tests. Bytes from each
 * socket gather in a buffer of its own until serve can cut a whole request from it; the request is
 * recorded, answered and then announced by a signal. A test's own route is asked first, and the
 * fixed answers serve whatever it declines.
 */
#include "support/LibrarySite.h"

#include "support/TestPaths.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

namespace Zarvo::Test {

namespace {

QByteArray siteFile(const QString &name)
{
    // A file that can't be read gives an empty body, not an error status.
    QFile file(sourcePath(QStringLiteral("tests/support/library-site/") + name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

} // namespace

LibrarySite::LibrarySite(const QString &host, QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
    , m_host(host)
{
    // No port is named, so the system picks a free one and several sites can run side by side;
    // url() reads it back.
    if (!m_server->listen(QHostAddress::LocalHost))
        qFatal("LibrarySite: cannot listen on loopback");
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so all of them are taken.
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // Buffers are keyed by the socket's address. Dropping the entry keeps a later
                // socket at the same address from starting with old bytes.
                m_buffers.remove(socket);
                // Deletion waits for the event loop, as the socket is still sending this signal.
                socket->deleteLater();
            });
        }
    });
}

LibrarySite::~LibrarySite() = default;

QUrl LibrarySite::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://%1:%2%3")
                    .arg(m_host, QString::number(m_server->serverPort()), path));
}

void LibrarySite::serve(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    // One read may bring part of a request or several at once, so the loop runs until no whole
    // request is left.
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        // Splitting at the line feed leaves a carriage return on each line, which the trimming
        // below removes.
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        Request request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Names are stored in lower case, because HTTP ignores their case and the lookups here
            // don't.
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        // Without the header the length is 0, so a GET is complete at its blank line. A head of
        // 100 bytes with a body of 20 needs 124, four being the blank line's.
        const qsizetype length = request.headers.value("content-length").toLongLong();
        if (buffer.size() < headEnd + 4 + length)
            return;
        request.body = buffer.mid(headEnd + 4, length);
        // Removes just this request; what remains is the start of the next one.
        buffer.remove(0, headEnd + 4 + length);

        // Recorded before the signal below goes out, so a listener already finds the request in
        // the list.
        m_requests.append(request);
        const Response response = answer(request);
        QByteArray bytes = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
                         + reason(response.status) + "\r\nContent-Type: " + response.contentType
                         + "\r\nContent-Length: " + QByteArray::number(response.body.size())
                         + "\r\nCache-Control: no-store\r\n";
        for (const QByteArray &header : response.extraHeaders)
            bytes += header + "\r\n";
        bytes += "\r\n" + response.body;
        socket->write(bytes);
        emit requested(request.path);
    }
}

LibrarySite::Response LibrarySite::answer(const Request &request) const
{
    if (route) {
        if (std::optional<Response> custom = route(request))
            return *custom;
    }
    // Compares without the query: "/api/roms?limit=50" is answered as "/api/roms". A route sees
    // the request with its query still in place.
    const QByteArray path = request.path.left(
        request.path.indexOf('?') < 0 ? request.path.size() : request.path.indexOf('?'));
    if (path == "/assets/app.js")
        return {200, "text/javascript", siteFile(QStringLiteral("app.js")), {}};
    if (path == "/frame")
        return {200, "text/html", siteFile(QStringLiteral("frame.html")), {}};
    if (path == "/qwebchannel.js") {
        // Qt WebChannel carries this script in its own resources, so the site needs no copy.
        QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        file.open(QIODevice::ReadOnly);
        return {200, "text/javascript", file.readAll(), {}};
    }
    // Any other method on this path falls through to the 404 for the API below. The session cookie
    // is hidden from page scripts by HttpOnly, while the second can be read by them.
    if (path == "/api/login" && request.method == "POST")
        return {200,
                "application/json",
                "{}",
                {"Set-Cookie: romm_session=signed-in; Path=/; HttpOnly",
                 "Set-Cookie: romm_csrftoken=csrf-1; Path=/"}};
    if (path.startsWith("/api/roms/") && path.contains("/content/"))
        return {200,
                "application/octet-stream",
                QByteArray(4096, 'g'),
                {"Content-Disposition: attachment; filename=\"game.zip\""}};
    if (path == "/files/notes.txt")
        return {200,
                "text/plain",
                "notes",
                {"Content-Disposition: attachment; filename=\"notes.txt\""}};
    if (path == "/api/platforms")
        return {200, "application/json", R"([{"id":1,"slug":"gb","name":"Game Boy"}])", {}};
    if (path == "/api/roms")
        return {
            200,
            "application/json",
            R"({"items":[],"total":0,"limit":50,"offset":0,"char_index":{},"rom_id_index":[],"filter_values":{}})",
            {}};
    // Has to follow the API paths above, or it would hide them.
    if (path.startsWith("/api/"))
        return {404, "application/json", R"({"detail":"Not found"})", {}};
    if (path.startsWith("/assets/"))
        return {404, "text/plain", "missing", {}};
    // Every other path gets the index page, so a page address inside the app also loads directly.
    return {200, "text/html", siteFile(QStringLiteral("index.html")), {}};
}

} // namespace Zarvo::Test
