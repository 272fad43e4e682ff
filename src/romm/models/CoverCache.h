#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace Zarvo {

class RommClient;
class ServerReachability;
struct RommRom;

/// Cover art (or platform icons, in a second instance) as files on disk, one set per key. Asked
/// for a key and its candidate sources in order of preference, it answers at once with the best
/// file it has and fetches the preferred one in the background; coverReady names the file that
/// landed. A byte budget is kept by sweep(). GUI thread only.
class CoverCache : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("romm/client/RommClient.h")
    Q_MOC_INCLUDE("romm/client/ServerReachability.h")
    Q_PROPERTY(QString cacheDirectory READ cacheDirectory WRITE setCacheDirectory NOTIFY
                   cacheDirectoryChanged)
    Q_PROPERTY(qlonglong maxBytes READ maxBytes WRITE setMaxBytes NOTIFY maxBytesChanged)
    Q_PROPERTY(Zarvo::RommClient *client READ client WRITE setClient NOTIFY clientChanged)
    Q_PROPERTY(Zarvo::ServerReachability *reachability READ reachability WRITE setReachability
                   NOTIFY reachabilityChanged)

public:
    /// Who wrote the candidates. Only the device's own records may name local files: the
    /// server's text could otherwise point the pictures at any file on the device.
    enum class Origin { Server, Device };

    explicit CoverCache(QObject *parent = nullptr);
    ~CoverCache() override;

    QString cacheDirectory() const;
    void setCacheDirectory(const QString &dir);
    qlonglong maxBytes() const;
    void setMaxBytes(qlonglong bytes);
    RommClient *client() const;
    void setClient(RommClient *client);
    ServerReachability *reachability() const;
    /// Covers that failed are tried again each time the server becomes reachable.
    void setReachability(ServerReachability *reachability);

    /// The large cover, the cover address and the small cover of `rom`, in that order.
    QString coverFor(const RommRom &rom, Origin origin = Origin::Server);
    /// A path to show now (possibly of a less preferred candidate), or empty.
    QString assetFor(qint64 key, const QStringList &candidates, Origin origin = Origin::Server);
    qint64 usedBytes() const;
    /// Moves a cache still on its default folder to `name` in the cache location: keys of
    /// different kinds overlap (platform 3, game 3), so two caches must never share a folder.
    void useOwnDefaultFolder(const QString &name);

    Q_INVOKABLE QString cachedPathFor(qlonglong romId) const;
    Q_INVOKABLE void sweep();
    Q_INVOKABLE void clear();
    Q_INVOKABLE void discard(qlonglong key);

    /// "%1_%2.%3": key, the start of the source's SHA-1, and its suffix.
    static QString fileNameFor(qint64 key, const QString &source);

signals:
    void coverReady(qlonglong key, const QString &path);
    void coverFailed(qlonglong key);
    void cacheDirectoryChanged();
    void maxBytesChanged();
    void clientChanged();
    void reachabilityChanged();

private:
    struct Private;
    std::unique_ptr<Private> d;

    void fetch(qint64 key, const QStringList &candidates, int index);
    void removeFilesOf(qint64 key, const QString &keep = {});
    void followSession();
    void forgetFailures();
};

} // namespace Zarvo
