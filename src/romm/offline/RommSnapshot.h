#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace Zarvo {

class RommClient;

/// Keeps a copy of the RomM web interface's static files on the device while the server can be
/// reached, so the loopback server can serve the same interface without it. A capture crawls from
/// the root page through the references in HTML, scripts and style sheets, one file at a time; a
/// backfill fetches single files the offline server found missing. GUI thread only.
class RommSnapshot : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString directory READ directory WRITE setDirectory NOTIFY directoryChanged)
    Q_PROPERTY(bool capturing READ isCapturing NOTIFY capturingChanged)
    Q_PROPERTY(bool usable READ isUsable NOTIFY changed)
    Q_PROPERTY(bool stale READ isStale NOTIFY changed)
    Q_PROPERTY(int fileCount READ fileCount NOTIFY changed)
    Q_PROPERTY(Zarvo::RommClient *client READ client WRITE setClient NOTIFY clientChanged)
    Q_PROPERTY(
        QString serverVersion READ serverVersion WRITE setServerVersion NOTIFY serverVersionChanged)

public:
    explicit RommSnapshot(QObject *parent = nullptr);
    ~RommSnapshot() override;

    QString directory() const;
    void setDirectory(const QString &directory);
    bool isCapturing() const;
    /// The stored copy has its page shell.
    bool isUsable() const;
    /// The copy was taken from another server version than the one the server reports now.
    bool isStale() const;
    int fileCount() const;
    RommClient *client() const;
    void setClient(RommClient *client);
    QString serverVersion() const;
    void setServerVersion(const QString &version);
    QString capturedVersion() const;

    Q_INVOKABLE void capture();
    Q_INVOKABLE void backfill(const QStringList &paths);
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void clear();

    static bool isCapturablePath(const QString &path);
    static QStringList assetPathsFromHtml(const QByteArray &bytes);
    static QStringList assetPathsFromJavaScript(const QByteArray &bytes, const QString &sourcePath);
    static QStringList assetPathsFromCss(const QByteArray &bytes, const QString &sourcePath);

signals:
    void directoryChanged();
    void capturingChanged();
    void clientChanged();
    void serverVersionChanged();
    void changed();
    void progress(int done, int total);
    void finished(int files, const QString &error);

private:
    void start(bool followReferences);
    void pumpQueue();
    /// False when the answer is no file of the interface, and nothing was kept.
    bool storeAsset(const QString &path, const QByteArray &bytes);
    void finishRun();

    struct Private;
    Private *d;
};

} // namespace Zarvo
