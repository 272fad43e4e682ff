#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

class QIODevice;
class QObject;

// The few things the firmware manager asks of the RomM client, kept in one place.

namespace Zarvo {

class RommClient;

/// One BIOS file the server holds for a platform.
struct FirmwareSource
{
    qint64 id = -1;
    QString fileName;
    QString fileExtension;
    qint64 sizeBytes = 0;
    QString md5Hash;
    bool missingFromFs = false;
};

namespace FirmwareServer {

/// What a request reports, each call bound to `context`, which must outlive it or take the
/// connections with it.
struct Callbacks
{
    std::function<void(const QByteArray &)> finished;
    std::function<void(int, const QString &)> failed;
    std::function<void(qint64, qint64)> progress;
};

/// A running request for the platform list, or null without a session.
QObject *requestPlatforms(RommClient *client, QObject *context, Callbacks callbacks);
/// A running download of one file into `sink`, which fails once it passes `maxBytes`.
QObject *requestFile(RommClient *client, qint64 firmwareId, const QString &fileName,
                     QIODevice *sink, qint64 maxBytes, QObject *context, Callbacks callbacks);
/// Ends a request without any report.
void abort(QObject *request);
/// The files listed for the platform `platformId` in a platform list.
QList<FirmwareSource> filesOfPlatform(const QByteArray &platformList, qint64 platformId);
/// Lower-case hex MD5, empty when unreadable or, for a positive `maxBytes`, larger than that.
QString md5Of(const QString &path, qint64 maxBytes);

} // namespace FirmwareServer

} // namespace Zarvo
