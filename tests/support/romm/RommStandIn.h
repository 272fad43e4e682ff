#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <optional>
#include <utility>

class QTcpServer;
class QTcpSocket;

namespace Zarvo::Test {

/// A RomM server on a loopback port, as strict as the real one: tokens and the session cookie,
/// CSRF on cookie writes, 401/403/422 bodies, paged listings, game content (raw with ranges, or a
/// zip made on the spot), firmware and saves. Tests add routes, fixtures and faults to it.
/// Runs on the thread that creates it.
class RommStandIn : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QString path;                          ///< decoded, without the query
        QByteArray rawQuery;                   ///< as sent
        QHash<QByteArray, QByteArray> headers; ///< names in lower case
        QByteArray body;

        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
        QByteArray cookie(const QByteArray &name) const;
        /// The values of `key`, read as a form would: a bare "+" is a blank.
        QStringList queryValues(const QString &key) const;
        std::optional<QString> queryValue(const QString &key) const;
    };

    struct Response
    {
        int status = 200;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;

        static Response json(const QJsonValue &value, int status = 200);
        static Response text(const QByteArray &body, int status = 200,
                             const QByteArray &type = "text/plain; charset=utf-8");
        /// `{"detail": text}`, the server's shape for errors.
        static Response detail(int status, const QString &text);
        /// 422 with a list, as the server's validation answers.
        static Response invalid(const QString &where, const QString &name, const QString &message);
    };

    /// Answers a request before the built-in routes, or declines with nullopt.
    using Route = std::function<std::optional<Response>(const Request &)>;

    /// Makes matching requests misbehave. Several faults may match; the first one acts.
    struct Fault
    {
        QString pathPrefix;   ///< empty matches every path
        QByteArray method;    ///< empty matches every method
        int delayMs = 0;      ///< hold the answer back
        qint64 cutAfter = -1; ///< send the headers and this many body bytes, then hang up
        int trickleMs = 0;    ///< send the body in eight parts, this many milliseconds apart
        int status = 0;       ///< answer this status with an HTML page instead
        bool html = false;    ///< answer 200 with an HTML sign-in page instead
        QUrl redirectTo;      ///< answer a redirect there (relative to this server when relative)
        int redirectStatus = 302;
        bool endless = false;       ///< answer 200 with a chunked body that never ends
        qint64 declaredLength = -1; ///< claim this Content-Length, then send nothing and hold on
        bool hangUp = false;        ///< hang up without any answer, as a proxy that drops it
        int times = -1;             ///< how many requests it affects; -1 for all
    };

    struct RomFile
    {
        qint64 id = 0;
        QString relativePath; ///< inside the game's folder, or its own name
        QString absolutePath;
        qint64 size = 0;
        QString md5;
    };

    struct Rom
    {
        qint64 id = 0;
        qint64 platformId = 0;
        QString name;
        QString fsName;
        bool isFolder = false;
        QList<RomFile> files;
        QString md5;
        QString coverLarge;
        QString coverSmall;
        QString coverUrl;
        QString summary;
        QDateTime lastPlayed;
    };

    struct Firmware
    {
        qint64 id = 0;
        qint64 platformId = 0;
        QString fileName;
        QString absolutePath;
        qint64 size = 0;
        QString md5;
        QString sha1;
        QString crc;
    };

    struct Platform
    {
        qint64 id = 0;
        QString slug;
        QString name;
    };

    struct Save
    {
        qint64 id = 0;
        qint64 romId = 0;
        QString user;
        QString fileName;
        QString emulator;
        QByteArray data;
        QString contentHash;
        QString deviceId;
        QDateTime createdAt;
        QDateTime updatedAt;
    };

    struct Collection
    {
        qint64 id = 0; ///< 0 for a virtual one
        QString virtualId;
        QString name;
        QList<qint64> romIds;
    };

    explicit RommStandIn(QObject *parent = nullptr);
    ~RommStandIn() override;

    /// On 127.0.0.1; port 0 picks a free one.
    bool listen(quint16 port = 0);
    /// Stops listening and hangs up on every connection, as a server that goes away; listen()
    /// on the same port brings it back.
    void close();
    /// http://localhost:PORT, where cookie-domain faults show.
    QUrl url() const;
    quint16 port() const;

    QString username() const { return m_username; }
    QString password() const { return m_password; }
    /// An API token of the one user.
    QString token() const { return m_token; }
    QString version() const { return m_version; }
    /// What the heartbeat reports from now on, as after an upgrade of the server.
    void setVersion(const QString &version) { m_version = version; }

    /// Serves `<dir>/<platform slug>/<game>`: a game is a file or a folder; a folder named
    /// "bios" holds the platform's firmware. Replaces every game, platform and collection.
    bool setGamesFolder(const QString &dir, QString *error = nullptr);
    Rom *rom(qint64 id);
    const QList<Rom> &roms() const { return m_roms; }
    const QList<Platform> &platforms() const { return m_platforms; }
    const QList<Firmware> &firmware() const { return m_firmware; }
    /// To make the catalogue claim what the files are not.
    QList<Firmware> &firmware() { return m_firmware; }
    qint64 addCollection(const QString &name, const QList<qint64> &romIds);
    /// Returns its text id, padded URL-safe base64 as the server's.
    QString addVirtualCollection(const QString &name, const QList<qint64> &romIds);
    void addAsset(const QString &path, const QByteArray &bytes);

    void addRoute(Route route);
    void addFault(const Fault &fault);
    void clearFaults();
    void addDevice(const QString &deviceId);
    /// Uploads above this get 413; the server's limit is 512 MiB.
    void setMaxUploadBytes(qint64 bytes) { m_maxUploadBytes = bytes; }

    const QList<Request> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    const QList<Save> &saves() const { return m_saves; }

    /// The MD5 the server gives a save: of the file, or for a zip of its sorted "name:md5" lines.
    static QString contentHashOf(const QString &fileName, const QByteArray &data);
    /// The server's stored name for an uploaded `name`.
    static QString sanitisedSaveName(const QString &name);
    /// An uncompressed zip of (name, bytes) pairs in order; `variant` changes its bytes.
    static QByteArray storedZip(const QList<std::pair<QString, QByteArray>> &members, int variant);

signals:
    void requestReceived();

private:
    struct Identity
    {
        enum Kind { None, Bearer, Basic, Cookie } kind = None;
        QString user;
        bool rejected = false; ///< credentials were given but are wrong
    };

    void accept();
    void serve(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Request &request);
    void send(QTcpSocket *socket, const Response &response, qint64 cutAfter, int trickleMs = 0);
    void sendEndlessly(QTcpSocket *socket);
    Response answer(const Request &request);
    Response route(const Request &request, const Identity &who);
    Identity identify(const Request &request) const;

    Response heartbeat() const;
    Response platformsList() const;
    Response collectionsList(bool virtualOnes, const Request &request) const;
    Response currentUser(const Identity &who) const;
    Response romsList(const Request &request) const;
    Response romObject(qint64 id) const;
    Response romContent(qint64 id, const Request &request) const;
    Response firmwareContent(qint64 id, const Request &request) const;
    Response savesList(const Request &request, const Identity &who) const;
    Response saveContent(qint64 id, const Identity &who) const;
    Response uploadSave(const Request &request, const Identity &who);
    Response login(const Request &request);
    Response logout(const Request &request);

    QJsonValue romJson(const Rom &rom, bool withFiles) const;
    QJsonValue saveJson(const Save &save) const;
    const Platform *platform(qint64 id) const;

    QTcpServer *m_server = nullptr;
    quint16 m_port = 0; ///< kept while closed
    QString m_version = QStringLiteral("5.2.0");
    QString m_username = QStringLiteral("admin");
    QString m_password = QStringLiteral("secret");
    QString m_token;
    QHash<QByteArray, QString> m_sessions;   ///< romm_session value to user
    QHash<QByteArray, QString> m_csrfTokens; ///< token to the user it is bound to ("" anonymous)
    QList<Platform> m_platforms;
    QList<Rom> m_roms;
    QList<Firmware> m_firmware;
    QList<Collection> m_collections;
    QList<Save> m_saves;
    QHash<QString, QByteArray> m_assets;
    QStringList m_devices;
    QList<Route> m_routes;
    QList<Fault> m_faults;
    QList<Request> m_requests;
    qint64 m_maxUploadBytes = 512LL * 1024 * 1024;
    qint64 m_nextSaveId = 1;
    qint64 m_nextCollectionId = 1;
};

} // namespace Zarvo::Test
