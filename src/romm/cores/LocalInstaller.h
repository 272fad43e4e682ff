#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace Zarvo {

class CoreDownloader;

/// One thing the installer can place from a picked file.
struct LocalInstallItem
{
    enum Kind { Firmware, Core, UnnamedDump };
    Kind kind = Firmware;
    QString sourcePath;
    QString entryName;
    QString requirementId;
    QString description;
    QString installPath;
    QStringList forCores;
    bool knownGood = true;
    QString coreName;
    QString coreDisplayName;
    bool wrongPlatform = false;
    QString destination;
    QString replaces;
};

/// What a picked file is, before anything is placed.
struct LocalInstallReport
{
    enum Outcome { Recognised, NothingRecognised, TooLarge, Unreadable, NotAFile, BadArchive };
    Outcome outcome = NothingRecognised;
    QString sourcePath;
    QString fileName;
    qint64 size = 0;
    bool isArchive = false;
    QList<LocalInstallItem> items;
    QString reason;
    bool mayBeUnnamedDump = false;
    QStringList unnamedDumpTargets;
};

/// Installs a file the user picked on the device: a BIOS dump, a libretro core, or a zip or
/// tar.zst holding such files. Cores must be libraries for this CPU and replace the old file only
/// through ".part" and a rename. Every answer comes on a later turn of the event loop. GUI thread.
class LocalInstaller : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Zarvo::CoreDownloader *coreDownloader READ coreDownloader WRITE setCoreDownloader
                   NOTIFY coreDownloaderChanged)
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)
    Q_PROPERTY(QString systemDirectory READ systemDirectory NOTIFY coreDownloaderChanged)

public:
    explicit LocalInstaller(QObject *parent = nullptr);
    ~LocalInstaller() override;

    CoreDownloader *coreDownloader() const;
    void setCoreDownloader(CoreDownloader *downloader);
    bool isBusy() const;
    QString systemDirectory() const;
    void setSystemDirectory(const QString &path);
    void setCoresDirectory(const QString &path);

    LocalInstallReport examine(const QString &path) const;
    Q_INVOKABLE QVariantMap identify(const QString &path) const;
    Q_INVOKABLE void install(const QString &path);
    Q_INVOKABLE void installAsUnnamedDump(const QString &path, const QString &directory);

signals:
    void coreDownloaderChanged();
    void busyChanged();
    void progress(double fraction, const QString &what);
    void installed(const QString &path, const QStringList &placed, const QStringList &warnings);
    void failed(const QString &path, const QString &error);

private:
    void run(const QString &path);
    void runUnnamedDump(const QString &path, const QString &directory);
    QString installCore(const QString &source, const LocalInstallItem &item);

    struct Private;
    std::unique_ptr<Private> d;
};

QString humanSize(qint64 bytes);

} // namespace Zarvo
