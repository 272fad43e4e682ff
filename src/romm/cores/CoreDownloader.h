#pragma once

#include "support/Failure.h"

#include "romm/cores/CoreInfo.h"

#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class QNetworkReply;

class QFileDevice;

namespace Zarvo {

/// Puts libretro cores of the catalogue on the device: downloads, checks that the file is a library
/// for this CPU, installs it under ".part" and a rename so the old core survives every failure,
/// points its search path at its own folder, adds what ARMSX2 needs beside it, and fetches a core's
/// system files on a second, independent channel. GUI thread.
class CoreDownloader : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList availableCores READ availableCores NOTIFY availableCoresChanged)
    Q_PROPERTY(QVariantList downloadedCores READ downloadedCores NOTIFY downloadedCoresChanged)
    Q_PROPERTY(QString coresDirectory READ coresDirectory WRITE setCoresDirectory NOTIFY
                   coresDirectoryChanged)
    Q_PROPERTY(bool downloading READ isDownloading NOTIFY downloadingChanged)
    Q_PROPERTY(QString currentDownload READ currentDownload NOTIFY currentDownloadChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorOccurred)

public:
    explicit CoreDownloader(QObject *parent = nullptr);
    ~CoreDownloader() override;

    QVariantList availableCores() const;
    QVariantList downloadedCores() const;
    QString coresDirectory() const;
    void setCoresDirectory(const QString &path);
    bool isDownloading() const;
    QString currentDownload() const;
    double downloadProgress() const;
    QString errorString() const;
    /// The kind of the failure errorOccurred last reported.
    FailureKind errorKind() const;

    QString systemDirectory() const;
    void setSystemDirectory(const QString &path);
    void setSystemFilesUrlOverride(const QString &coreName, const QString &url);
    QString systemFilesUrlFor(const QString &coreName) const;
    /// A download that receives nothing for this long fails; 30 seconds unless changed.
    void setStallTimeout(int milliseconds);

    Q_INVOKABLE bool needsSystemFiles(const QString &coreName) const;
    Q_INVOKABLE bool declaresSystemFiles(const QString &coreName) const;
    Q_INVOKABLE void downloadSystemFiles(const QString &coreName);
    Q_INVOKABLE void cancelSystemFilesDownload();
    Q_INVOKABLE void downloadCore(const QString &coreName);
    Q_INVOKABLE void cancelDownload();
    Q_INVOKABLE bool deleteCore(const QString &coreName);
    Q_INVOKABLE bool isCoreDownloaded(const QString &coreName) const;
    Q_INVOKABLE QString getCorePath(const QString &coreName) const;
    Q_INVOKABLE void placeCompatLibraries(const QString &coreName);
    Q_INVOKABLE void refreshDownloadedCores();
    Q_INVOKABLE QVariantMap getCoreInfo(const QString &coreName) const;

    void initializeCoreDatabase();
    QString getCoreFileName(const QString &coreName) const { return coreFileNameFor(coreName); }

    static QString coreExtension();
    static QString coreFileNameFor(const QString &coreName);
    static QString coreNameForFile(const QString &fileName, bool *wrongPlatform = nullptr);
    static bool patchRunpathToOrigin(const QString &path);
    /// An ELF shared object built for the CPU this library runs on.
    static bool looksLikeACoreBinary(const QByteArray &leadingBytes, qint64 size);
    /// Whether the file at `path` is a shared library built for this CPU.
    static bool isLibraryForThisCpu(const QString &path);

signals:
    void availableCoresChanged();
    void downloadedCoresChanged();
    void coresDirectoryChanged();
    void systemFilesReady(const QString &coreName);
    void systemFilesProgress(qint64 bytesReceived, qint64 bytesTotal);
    void downloadingChanged();
    void currentDownloadChanged();
    void downloadProgressChanged();
    void downloadComplete(const QString &coreName, const QString &corePath);
    void errorOccurred(const QString &error);

private slots:
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onDownloadFinished();

private:
    QUrl buildDownloadUrl(const QString &coreName) const;
    bool extractCore(const QString &downloadPath, const QString &coreName);
    bool installLibrary(const QString &source, const QString &coreName, const QString &origin);
    bool fail(const QString &message);
    /// The text of a write into `file` that just failed, noting whether the disk is full.
    QString storeFailure(const QString &what, const QFileDevice &file);
    QNetworkReply *get(const QUrl &url, bool coreAgent);
    void finishSystemFiles(QNetworkReply *reply, const QString &coreName, const QString &folder);

    void fetchBundleIfNeeded(const QString &coreName);
    bool unpackBundle(const QString &archivePath, const QString &coreName);
    void ensureShaderc(const QString &coreName);
    bool fetchLibraryBeside(const QString &url, const QString &destination);
    /// Waits in a nested loop; null when this object went away meanwhile.
    std::optional<QByteArray> fetchWhole(const QUrl &url, QString *error);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Zarvo
