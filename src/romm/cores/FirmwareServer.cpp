#include "romm/cores/FirmwareServer.h"

#include "support/Files.h"

#include <QFileInfo>

namespace Zarvo::FirmwareServer {

// Until the RomM client is part of the library there is no session to fetch through: every
// request is refused, and the manager answers "No RomM session." as it does without a client.

QObject *requestPlatforms(RommClient *, QObject *, Callbacks)
{
    return nullptr;
}

QObject *requestFile(RommClient *, qint64, const QString &, QIODevice *, QObject *, Callbacks)
{
    return nullptr;
}

void abort(QObject *) {}

QList<FirmwareSource> filesOfPlatform(const QByteArray &, qint64)
{
    return {};
}

QString md5Of(const QString &path, qint64 maxBytes)
{
    const QFileInfo info(path);
    if (maxBytes > 0 && (!info.isFile() || info.size() > maxBytes))
        return {};
    return hashOfFile(path, QCryptographicHash::Md5);
}

} // namespace Zarvo::FirmwareServer
