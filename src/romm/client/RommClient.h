#pragma once

#include "romm/client/RommRequest.h"
#include "romm/client/RommSession.h"

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QIODevice;

namespace Zarvo {

/// Talks to the RomM server's REST API through its session: every operation returns a running
/// RommRequest (a child of the client) at once, or null when there is no session or no usable
/// address. A request fails once its link carries nothing for the transfer timeout; there are no
/// retries. Any of its requests to the server that finds the server away (serverAway) is reported
/// through serverUnreachable. GUI thread only.
class RommClient : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Zarvo::RommSession *session READ session WRITE setSession NOTIFY sessionChanged)
    /// Milliseconds a request may go without a byte either way, for the requests sent from then on.
    Q_PROPERTY(int transferTimeout READ transferTimeout WRITE setTransferTimeout NOTIFY
                   transferTimeoutChanged)

public:
    explicit RommClient(QObject *parent = nullptr);
    ~RommClient() override;

    /// Whether a request that failed with `httpStatus` found the server away: no answer at all
    /// (0), or the answer of a proxy in front of it that got none from the server behind.
    [[nodiscard]] static bool serverAway(int httpStatus);

    RommSession *session() const;
    void setSession(RommSession *session);
    int transferTimeout() const;
    void setTransferTimeout(int milliseconds);

    /// `sink`, where given, receives the body as it arrives; `resumeFrom` above 0 asks for the
    /// bytes from there on.
    RommRequest *get(const QUrl &url, QIODevice *sink = nullptr, qint64 resumeFrom = 0);
    RommRequest *post(const QUrl &url, const QByteArray &body);
    /// From any host, without any of the session's credentials or cookies.
    RommRequest *downloadExternal(const QUrl &url, QIODevice *sink);

    Q_INVOKABLE Zarvo::RommRequest *getHeartbeat();
    Q_INVOKABLE Zarvo::RommRequest *getPlatforms();
    Q_INVOKABLE Zarvo::RommRequest *getCollections();
    Q_INVOKABLE Zarvo::RommRequest *getVirtualCollections();
    Q_INVOKABLE Zarvo::RommRequest *getCurrentUser();
    Q_INVOKABLE Zarvo::RommRequest *logout();
    Q_INVOKABLE Zarvo::RommRequest *getRom(qint64 romId);
    Q_INVOKABLE Zarvo::RommRequest *getRoms(qint64 platformId = -1, const QString &searchTerm = {},
                                            int limit = 100, int offset = 0, bool withFiles = true);
    RommRequest *getRomsSorted(const QString &orderBy, bool descending, int limit, int offset,
                               qint64 collectionId = -1, const QString &virtualCollectionId = {},
                               bool playedOnly = false);
    /// `serverRelativePath` may carry a query after "?", sent unchanged.
    RommRequest *downloadAsset(const QString &serverRelativePath, QIODevice *sink);
    RommRequest *downloadFirmwareContent(qint64 firmwareId, const QString &fileName,
                                         QIODevice *sink);
    RommRequest *getSaves(qint64 romId);
    RommRequest *downloadSaveContent(qint64 saveId, QIODevice *sink);
    /// Several `fileIds` make the server send a zip built on the spot, which never resumes.
    RommRequest *downloadRomContent(qint64 romId, const QString &fileName, QIODevice *sink,
                                    qint64 resumeFrom = 0, const QList<qint64> &fileIds = {});
    RommRequest *uploadSave(qint64 romId, const QString &emulator, const QString &fileName,
                            const QByteArray &data, const QString &deviceId, bool overwrite);

signals:
    void sessionChanged();
    void transferTimeoutChanged();
    /// A request to the server found it away: no HTTP answer (refused, no route, no answer in
    /// time), or its proxy's word that the server behind gave none.
    void serverUnreachable(const QString &error);

private:
    /// Whether a request that gets no answer says the server is gone.
    enum class Reach { Server, Elsewhere };
    /// Gives a new request the client's transfer timeout and, for the server's, reports through
    /// serverUnreachable when it ends finding the server away.
    RommRequest *adopt(RommRequest *request, Reach reach = Reach::Server);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Zarvo
