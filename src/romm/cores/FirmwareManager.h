#pragma once

#include "romm/cores/FirmwareTypes.h"

#include <QObject>

#include <memory>

namespace Zarvo {

class RommClient;

/// Decides whether the BIOS files a core needs for one game are on the device, and fetches the
/// missing ones from the RomM server's firmware list of the game's platform, checks them and
/// installs them under ".part" and a rename. Every check walks the system directory again, so
/// several instances may share it. A job answers once, on a later turn of the event loop, unless
/// it is cancelled or replaced by a new one. GUI thread.
class FirmwareManager : public QObject
{
    Q_OBJECT

public:
    struct FetchJob;

    explicit FirmwareManager(QObject *parent = nullptr);
    ~FirmwareManager() override;

    static qint64 maxFirmwareBytes();
    static QString baseNameOf(const QString &fileName);

    QString systemDirectory() const;
    void setSystemDirectory(const QString &path);
    RommClient *client() const;
    void setClient(RommClient *client);
    bool isBusy() const;
    /// A request that receives nothing for this long fails; 30 seconds unless changed.
    void setStallTimeout(int milliseconds);

    /// The existing file that answers `installPath`, each segment matched in any letter case.
    QString locate(const QString &installPath) const;
    Q_INVOKABLE FirmwareStatus check(const QString &coreName, const QString &platformSlug,
                                     const QString &romExtension) const;
    void ensure(const QString &coreName, const QString &platformSlug, const QString &romExtension,
                qint64 platformId, bool canFetch);
    void cancel();
    /// Copies `from` to `installPath` under the system directory; empty on success, else why not.
    QString installFile(const QString &from, const QString &installPath) const;

signals:
    void progress(double fraction, const QString &fileName);
    void ready(const QString &coreName, const QStringList &warnings);
    void failed(const QString &coreName, const QList<Zarvo::FirmwareRequirement> &missing,
                const QString &error);

private:
    void reportDeferred();
    void fetchCatalogue();
    void onCatalogue(const QByteArray &body);
    void startNext();
    void onFileArrived();
    void onFileFailed(const QString &fileName, const QString &error);
    /// Ends the running download that has brought more than it may.
    QString installDownloaded(const FetchJob &job, const QString &partPath);
    QString installFromArchive(const FetchJob &job, const QString &partPath);
    void report(const QString &error);
    void onStalled();

    struct Private;
    std::unique_ptr<Private> d;
};

/// One line per requirement naming the files that would satisfy it.
QString describeFirmware(const QList<FirmwareRequirement> &requirements);

} // namespace Zarvo
