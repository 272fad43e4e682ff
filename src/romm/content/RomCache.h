#pragma once

#include "romm/client/RommRecords.h"
#include "support/Failure.h"

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace Zarvo {

class RommClient;

/// Keeps downloaded RomM games on the device, one folder per game with a `.meta.json` record, and
/// makes a game's content available: resumable, verified download, unpacking, cover, and a size
/// limit that evicts the least recently used games but never the pinned one. GUI thread; every
/// look-up reads the disk afresh.
class RomCache : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("romm/client/RommClient.h")
    Q_PROPERTY(QString cacheDirectory READ cacheDirectory WRITE setCacheDirectory NOTIFY
                   cacheDirectoryChanged)
    Q_PROPERTY(qint64 maxBytes READ maxBytes WRITE setMaxBytes NOTIFY maxBytesChanged)
    Q_PROPERTY(qint64 usedBytes READ usedBytes NOTIFY usedBytesChanged)
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)
    Q_PROPERTY(Zarvo::RommClient *client READ client WRITE setClient NOTIFY clientChanged)

public:
    static constexpr qint64 kDefaultMaxBytes = 21474836480;
    static constexpr double kDiskHeadroomFactor = 1.2;

    explicit RomCache(QObject *parent = nullptr);
    ~RomCache() override;

    QString cacheDirectory() const;
    void setCacheDirectory(const QString &directory);
    qint64 maxBytes() const;
    void setMaxBytes(qint64 bytes);
    /// Visible files only: partial downloads and records are hidden.
    qint64 usedBytes() const;
    bool isBusy() const;
    RommClient *client() const;
    void setClient(RommClient *client);

    Q_INVOKABLE QString cachedPathFor(qint64 romId) const;
    Q_INVOKABLE bool contains(qint64 romId) const;
    Q_INVOKABLE void cancel();
    Q_INVOKABLE bool evict(qint64 romId);
    Q_INVOKABLE void evictAll();
    Q_INVOKABLE void cleanupIncomplete();

    /// The game eviction must spare; -1 for none.
    void setPinnedRom(qint64 romId);
    /// Ends in exactly one `ready` or `failed` for the game, unless cancelled. The download stops
    /// once it passes the game's recorded size, or, with no size to go by, the free space.
    void ensure(const RommRom &rom, const QStringList &coreExtensions);

    /// The server's file name as one safe file name of this device.
    static QString sanitizeFileName(const QString &name);

signals:
    void cacheDirectoryChanged();
    void maxBytesChanged();
    void usedBytesChanged();
    void busyChanged();
    void clientChanged();
    void progress(qint64 romId, qint64 received, qint64 total, const QString &phase);
    void ready(qint64 romId, const QString &contentPath);
    /// `kind` tells a full disk, which only freeing space mends, from what trying again may mend.
    void failed(qint64 romId, const QString &error, Zarvo::FailureKind kind);

private:
    QString romDir(qint64 romId) const;
    void touch(qint64 romId);
    void recordCoverFile(qint64 romId, const QString &fileName);
    [[nodiscard]] bool writeMetadata(const QString &contentPath, QString *error);
    void enforceSizeLimit();
    void finishDownload();
    void fetchCover(const RommRom &rom);
    void failLater(qint64 romId, const QString &error);
    void endBusy();
    void failDownload(qint64 romId, const QString &error, FailureKind kind = FailureKind::Other);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Zarvo
