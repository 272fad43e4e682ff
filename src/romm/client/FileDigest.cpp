/*
 * Hashes a file with MD5 and compares digests, with an optional size limit checked before the file
 * is opened.
 */
#include "romm/client/FileDigest.h"

#include "support/Files.h"

#include <QFileInfo>

namespace Zarvo {

QString md5OfFile(const QString &path, qint64 maxBytes)
{
    // A file of exactly maxBytes is still read; 0 or less skips both checks.
    if (maxBytes > 0) {
        const QFileInfo info(path);
        if (!info.isFile() || info.size() > maxBytes)
            return {};
    }
    return hashOfFile(path, QCryptographicHash::Md5);
}

bool digestMatches(const QString &digest, const QString &expected)
{
    return !digest.isEmpty() && digest.compare(expected, Qt::CaseInsensitive) == 0;
}

bool fileHasMd5(const QString &path, const QString &expected, qint64 maxBytes)
{
    return digestMatches(md5OfFile(path, maxBytes), expected);
}

} // namespace Zarvo
