#include "romm/client/FileDigest.h"

#include "support/Files.h"

#include <QFileInfo>

namespace Zarvo {

QString md5OfFile(const QString &path, qint64 maxBytes)
{
    if (maxBytes > 0) {
        const QFileInfo info(path);
        if (!info.isFile() || info.size() > maxBytes)
            return {};
    }
    return hashOfFile(path, QCryptographicHash::Md5);
}

} // namespace Zarvo
