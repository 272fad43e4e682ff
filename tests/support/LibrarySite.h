#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace Zarvo::Test {

// A small single-page site shaped like the RomM web interface, on loopback: a library of cards,
// a game's detail page, play routes, a sign-in that sets cookies, and a game content download.
// Tests add routes of their own through `route`. GUI thread only.
class LibrarySite : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray path;                      // with the query
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    struct Response
    {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
        QList<QByteArray> extraHeaders;
    };

    /// `host` is the name pages use for this site, so two sites can be two origins.
    explicit LibrarySite(const QString &host = QStringLiteral("127.0.0.1"),
                         QObject *parent = nullptr);
    ~LibrarySite() override;

    [[nodiscard]] QUrl url(const QString &path = QStringLiteral("/")) const;
    [[nodiscard]] QList<Request> requests() const { return m_requests; }
    /// Answers the requests it knows before the site's own routes; nullopt passes them on.
    std::function<std::optional<Response>(const Request &)> route;

signals:
    void requested(QByteArray path);

private:
    void serve(QTcpSocket *socket);
    [[nodiscard]] Response answer(const Request &request) const;

    QTcpServer *m_server;
    QString m_host;
    QList<Request> m_requests;
    QMap<QTcpSocket *, QByteArray> m_buffers;
};

} // namespace Zarvo::Test
