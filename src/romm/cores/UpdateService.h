#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace Zarvo {

/// Keeps the installed application up to date from the maker's server: reads its manifest,
/// downloads a newer build into the user's download folder, accepts it only when its SHA-256
/// matches, and hands it to the desktop's package installer once the host says the player
/// agreed. The access token in the server's address never appears in a log line, an error text
/// or the snapshot. GUI thread.
class UpdateService : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY stateChanged)
    Q_PROPERTY(QString currentBuild READ currentBuild CONSTANT)
    Q_PROPERTY(QString availableBuild READ availableBuild NOTIFY stateChanged)
    Q_PROPERTY(QString availableDate READ availableDate NOTIFY stateChanged)
    Q_PROPERTY(qlonglong availableSize READ availableSize NOTIFY stateChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY stateChanged)

public:
    enum State { Idle, Checking, UpToDate, Available, Downloading, Ready, Failed };
    Q_ENUM(State)

    explicit UpdateService(QObject *parent = nullptr);
    ~UpdateService() override;

    State state() const;
    bool updateAvailable() const;
    QString currentBuild() const;
    QString availableBuild() const;
    QString availableDate() const;
    qlonglong availableSize() const;
    double downloadProgress() const;
    QString errorString() const;
    QString downloadedPath() const;

    void setManifestUrlForTests(const QString &url);
    /// A download that receives nothing for this long fails; 30 seconds unless changed.
    void setStallTimeout(int milliseconds);

    Q_INVOKABLE void checkForUpdate();
    Q_INVOKABLE void downloadUpdate();
    /// Asks to install the ready update, as the page's button does: announces installRequested
    /// and opens nothing. False unless an update is ready.
    Q_INVOKABLE bool installUpdate();
    /// Hands the ready update to the desktop's package installer. The host calls it once the
    /// player has agreed, never on the page's word alone.
    Q_INVOKABLE bool openInstaller();
    Q_INVOKABLE QString snapshotJson() const;

signals:
    void stateChanged();
    void downloadProgressChanged();
    /// Someone asked for the ready update to be installed: ask the player, then openInstaller().
    void installRequested();

private:
    void setState(State state, const QString &error = {});
    void readManifest(const QByteArray &body);
    void finishDownload();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Zarvo
