#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <optional>

namespace Zarvo::Test {

/// A plain HTTP/1.1 server on 127.0.0.1 for stand-ins of outside servers. Each request goes to
/// the route hook, which answers it; unknown paths get 404. Lives on the test's thread.
class LoopbackServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QString path;
        QUrl url;
        QHash<QByteArray, QByteArray> headers;
        QByteArray body;
    };
    struct Response
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/octet-stream";
        QList<std::pair<QByteArray, QByteArray>> headers;
        /// Send this many bytes of the body, then keep the connection open and silent.
        qsizetype stallAfter = -1;
        /// Send this many bytes of the body, then close the connection.
        qsizetype cutAfter = -1;
    };
    using Route = std::function<std::optional<Response>(const Request &)>;

    explicit LoopbackServer(QObject *parent = nullptr);

    /// Routes are asked in the order they were added; the first answer wins.
    void addRoute(Route route);
    /// Serves `body` at exactly `path`.
    void serve(const QString &path, const QByteArray &body, int status = 200);
    QString baseUrl() const;
    QList<Request> requests() const { return m_requests; }

private:
    void answer(class QTcpSocket *socket);

    QTcpServer m_server;
    QList<Route> m_routes;
    QList<Request> m_requests;
};

} // namespace Zarvo::Test
