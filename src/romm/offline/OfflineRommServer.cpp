#include "romm/offline/OfflineRommServer.h"

#include "romm/content/LocalLibrary.h"
#include "romm/offline/OfflineRequest.h"
#include "romm/offline/OfflineRommRouter.h"
#include "support/LogCategories.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

constexpr int kDefaultPort = 8973;
constexpr int kPortAttempts = 32;
constexpr qsizetype kMaxBufferedBytes = 16384;
constexpr qint64 kFileChunk = 65536;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 503:
        return "Service Unavailable";
    default:
        return "OK";
    }
}

void closeConnection(QTcpSocket *socket)
{
    socket->disconnectFromHost();
}

OfflineRommRouter::Response badRequest()
{
    return {400, u"application/json"_s, R"({"detail":"Bad request"})"_ba, {}};
}

/// Writes one answer. False when the connection has to close after it.
/// The header line that makes an answer a download of `name`; nothing without a name. The name
/// goes percent-encoded, so that no byte of it can end the line or the quoted value.
QByteArray attachmentHeader(const QString &name)
{
    if (name.isEmpty())
        return {};
    return "Content-Disposition: attachment; filename*=UTF-8''" + QUrl::toPercentEncoding(name)
         + "\r\n";
}

bool writeResponse(QTcpSocket *socket, const OfflineRommRouter::Response &response, bool headOnly,
                   bool keepAlive)
{
    QFile file(response.filePath);
    if (!response.filePath.isEmpty() && !file.open(QIODevice::ReadOnly)) {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\n"
                      "Content-Length: 23\r\nConnection: close\r\n\r\n"
                      R"({"detail":"Unreadable"})");
        return false;
    }

    const qint64 length = response.filePath.isEmpty() ? response.body.size() : file.size();
    const QByteArray head =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status)
        + "\r\nContent-Type: " + response.contentType.toUtf8()
        + "\r\nContent-Length: " + QByteArray::number(length) + "\r\nCache-Control: no-store\r\n"
        + attachmentHeader(response.attachmentName)
        + "Connection: " + (keepAlive ? "keep-alive" : "close") + "\r\n\r\n";
    socket->write(head);
    if (!headOnly) {
        if (response.filePath.isEmpty()) {
            socket->write(response.body);
        } else {
            for (QByteArray piece = file.read(kFileChunk); !piece.isEmpty();
                 piece = file.read(kFileChunk))
                socket->write(piece);
        }
    }
    return keepAlive;
}

} // namespace

struct OfflineRommServer::Private
{
    QTcpServer *server = nullptr;
    OfflineRommRouter *router = nullptr;
    int preferredPort = kDefaultPort;
    QHash<QTcpSocket *, QByteArray> buffers;
};

OfflineRommServer::OfflineRommServer(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
    d->router = new OfflineRommRouter(this);
    connect(d->router, &OfflineRommRouter::unansweredApiPath, this,
            &OfflineRommServer::unansweredRequest);
    connect(d->router, &OfflineRommRouter::assetMissing, this, [this](const QString &path) {
        emit assetMissing(path);
        emit missingAssetCountChanged();
    });
}

OfflineRommServer::~OfflineRommServer()
{
    stop();
    delete d;
}

QUrl OfflineRommServer::url() const
{
    return isListening() ? QUrl(u"http://127.0.0.1:%1/"_s.arg(port())) : QUrl();
}

bool OfflineRommServer::isListening() const
{
    return d->server && d->server->isListening();
}

int OfflineRommServer::port() const
{
    return isListening() ? d->server->serverPort() : 0;
}

int OfflineRommServer::preferredPort() const
{
    return d->preferredPort;
}

void OfflineRommServer::setPreferredPort(int port)
{
    if (port == d->preferredPort || port < 1 || port > 65535)
        return;
    d->preferredPort = port;
    emit preferredPortChanged();
}

LocalLibrary *OfflineRommServer::library() const
{
    return d->router->library();
}

void OfflineRommServer::setLibrary(LocalLibrary *library)
{
    if (library == d->router->library())
        return;
    d->router->setLibrary(library);
    emit libraryChanged();
}

QString OfflineRommServer::snapshotDirectory() const
{
    return d->router->snapshotDirectory();
}

void OfflineRommServer::setSnapshotDirectory(const QString &directory)
{
    if (directory == d->router->snapshotDirectory())
        return;
    d->router->setSnapshotDirectory(directory);
    emit snapshotDirectoryChanged();
}

int OfflineRommServer::missingAssetCount() const
{
    return int(d->router->missingAssetPaths().size());
}

OfflineRommRouter *OfflineRommServer::router() const
{
    return d->router;
}

bool OfflineRommServer::start()
{
    if (isListening())
        return true;
    if (!d->server) {
        d->server = new QTcpServer(this);
        connect(d->server, &QTcpServer::newConnection, this, &OfflineRommServer::acceptConnections);
    }

    // Ports past 65535 are not tried, so a high preferred port has fewer attempts.
    const int first = d->preferredPort;
    const int last = std::min(first + kPortAttempts - 1, 65535);
    for (int port = first; port <= last; ++port) {
        if (d->server->listen(QHostAddress::LocalHost, quint16(port))) {
            qCInfo(zarvoRommOffline) << "OfflineRommServer: listening on" << url().toString();
            emit listeningChanged();
            return true;
        }
    }
    qCWarning(zarvoRommOffline) << "OfflineRommServer: no free port in" << first << "-" << last
                                << ":" << d->server->errorString();
    return false;
}

void OfflineRommServer::stop()
{
    if (!d->server)
        return;
    const bool wasListening = d->server->isListening();
    d->server->close();
    d->buffers.clear();
    if (wasListening)
        emit listeningChanged();
}

void OfflineRommServer::clearMissingAssets()
{
    if (d->router->missingAssetPaths().isEmpty())
        return;
    d->router->clearMissingAssetPaths();
    emit missingAssetCountChanged();
}

QString OfflineRommServer::localCatalogueMessage() const
{
    const LocalLibrary *library = d->router->library();
    if (!library)
        return {};
    // The page may come from the RomM server, which has no such covers: they are named by their
    // full address on this server.
    const QUrl here = url();
    QJsonArray roms;
    for (const RommRom &rom : library->roms()) {
        QJsonObject game = OfflineRommRouter::romToJson(rom);
        for (const QLatin1StringView key : {"path_cover_small"_L1, "path_cover_large"_L1}) {
            const QString cover = game.value(key).toString();
            if (!cover.isEmpty() && here.isValid())
                game.insert(key, here.resolved(QUrl(cover)).toString());
        }
        roms.append(game);
    }
    const QJsonObject message{
        {u"type"_s, u"zarvo-local-library"_s},
        {u"platform"_s, OfflineRommRouter::localPlatformToJson(*library)},
        {u"roms"_s, roms},
    };
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

void OfflineRommServer::acceptConnections()
{
    while (QTcpSocket *socket = d->server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequests(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            d->buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void OfflineRommServer::readRequests(QTcpSocket *socket)
{
    QByteArray &buffer = d->buffers[socket];
    buffer += socket->readAll();
    if (buffer.size() > kMaxBufferedBytes) {
        d->buffers.remove(socket);
        closeConnection(socket);
        return;
    }

    for (;;) {
        auto entry = d->buffers.find(socket);
        if (entry == d->buffers.end())
            return;
        const qsizetype end = entry->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = entry->left(end);
        entry->remove(0, end + 4);

        const OfflineRequest request = parseOfflineRequest(head);
        if (!request.valid) {
            d->buffers.remove(socket);
            closeConnection(socket);
            return;
        }

        const OfflineRommRouter::Response response =
            request.foreignHost ? badRequest()
                                : d->router->respond(request.method, request.path, request.query);
        const bool keepAlive = request.keepAlive && !request.declaresBody;
        if (!writeResponse(socket, response, request.method == "HEAD"_L1, keepAlive)) {
            // Whatever follows, a body included, is never taken for another request.
            d->buffers.remove(socket);
            closeConnection(socket);
            return;
        }
    }
}

} // namespace Zarvo
