#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QTcpSocket;

namespace Zarvo {

class LocalLibrary;
class OfflineRommRouter;

/// Serves the RomM web interface and a read-only copy of its API from the device, over HTTP/1.1
/// on 127.0.0.1, so the interface runs without the RomM server. Answers come from its router; this
/// class owns the sockets. GUI thread only.
class OfflineRommServer : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl url READ url NOTIFY listeningChanged)
    Q_PROPERTY(bool listening READ isListening NOTIFY listeningChanged)
    Q_PROPERTY(int port READ port NOTIFY listeningChanged)
    Q_PROPERTY(
        int preferredPort READ preferredPort WRITE setPreferredPort NOTIFY preferredPortChanged)
    Q_PROPERTY(Zarvo::LocalLibrary *library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(QString snapshotDirectory READ snapshotDirectory WRITE setSnapshotDirectory NOTIFY
                   snapshotDirectoryChanged)
    Q_PROPERTY(int missingAssetCount READ missingAssetCount NOTIFY missingAssetCountChanged)

public:
    explicit OfflineRommServer(QObject *parent = nullptr);
    ~OfflineRommServer() override;

    QUrl url() const;
    bool isListening() const;
    int port() const;
    int preferredPort() const;
    void setPreferredPort(int port);
    LocalLibrary *library() const;
    void setLibrary(LocalLibrary *library);
    QString snapshotDirectory() const;
    void setSnapshotDirectory(const QString &directory);
    int missingAssetCount() const;

    OfflineRommRouter *router() const;

    Q_INVOKABLE bool start();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void clearMissingAssets();
    /// The on-device catalogue as a "zarvo-local-library" message; empty without a library.
    Q_INVOKABLE QString localCatalogueMessage() const;

signals:
    void unansweredRequest(const QString &path);
    void assetMissing(const QString &path);
    void listeningChanged();
    void preferredPortChanged();
    void libraryChanged();
    void snapshotDirectoryChanged();
    void missingAssetCountChanged();

private:
    void acceptConnections();
    void readRequests(QTcpSocket *socket);

    struct Private;
    Private *d;
};

} // namespace Zarvo
