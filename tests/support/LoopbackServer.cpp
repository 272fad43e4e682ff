/*
 * Answers HTTP requests on loopback from a list of routes. Each socket's bytes gather in its
 * "buffer" property until answer finds a full head and body; until then every readyRead parses the
 * joined bytes from the start. A complete request is recorded, offered to the routes in order, and
 * answered whole, stalled or cut short as the response asks.
 */
#include "support/LoopbackServer.h"

#include <QTcpSocket>

using namespace Qt::StringLiterals;

namespace Zarvo::Test {

LoopbackServer::LoopbackServer(QObject *parent)
    : QObject(parent)
{
    // No port is named, so the system picks a free one and baseUrl reports it.
    if (!m_server.listen(QHostAddress::LocalHost))
        qFatal("LoopbackServer: cannot listen: %s", qPrintable(m_server.errorString()));
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

void LoopbackServer::addRoute(Route route)
{
    m_routes.append(std::move(route));
}

// The path is compared without its query. As the first answer wins, a later call for the same path
// does not replace an earlier one.
void LoopbackServer::serve(const QString &path, const QByteArray &body, int status)
{
    addRoute([path, body, status](const Request &request) -> std::optional<Response> {
        if (request.path != path)
            return std::nullopt;
        return Response{.status = status, .body = body};
    });
}

QString LoopbackServer::baseUrl() const
{
    return u"http://127.0.0.1:%1"_s.arg(m_server.serverPort());
}

void LoopbackServer::answer(QTcpSocket *socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        socket->setProperty("buffer", buffer);
        return;
    }
    Request request;
    // Splitting at the line feed leaves a carriage return on each line, which the trimming below
    // removes.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    request.method = start.value(0);
    request.url = QUrl(baseUrl() + QString::fromUtf8(start.value(1)));
    request.path = request.url.path();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
    }
    // A missing header reads as 0, so a request without a body is complete once its head is.
    const qsizetype length = request.headers.value("content-length").toLongLong();
    // With headerEnd at 40 and a length of 10, the buffer must hold 40 + 4 + 10 = 54 bytes.
    if (buffer.size() - headerEnd - 4 < length) {
        socket->setProperty("buffer", buffer);
        return;
    }
    request.body = buffer.mid(headerEnd + 4, length);
    socket->setProperty("buffer", buffer.mid(headerEnd + 4 + length));
    // Recorded before any route is asked, so requests() also lists those that end in 404.
    m_requests.append(request);

    Response response{.status = 404, .body = "not found", .contentType = "text/plain"};
    for (const Route &route : m_routes) {
        if (auto found = route(request)) {
            response = *found;
            break;
        }
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
    head += "Content-Type: " + response.contentType + "\r\n";
    // The full size is announced even when the body is stalled or cut, which is how the client can
    // tell that bytes are missing.
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    socket->write(head);
    if (response.stallAfter >= 0) {
        socket->write(response.body.left(response.stallAfter));
        return;
    }
    if (response.cutAfter >= 0) {
        socket->write(response.body.left(response.cutAfter));
        // Qt sends what is still waiting to be written before it closes the connection.
        socket->disconnectFromHost();
        return;
    }
    socket->write(response.body);
}

} // namespace Zarvo::Test
