#pragma once

#include <QList>
#include <QString>

// Where the game cache keeps each game: <cache>/<bucket>/<id>, the bucket being the id divided by
// 1000 with at least four digits. The walks see only folders that fit this layout, so a cache
// pointed at a folder that holds anything else never touches it.

namespace Zarvo::CacheLayout {

struct Entry
{
    qint64 romId = -1;
    QString path;
};

QString bucketNameFor(qint64 romId);
QString entryPathFor(const QString &cacheDirectory, qint64 romId);

/// Every game folder below `cacheDirectory` that fits the layout, in no particular order.
QList<Entry> entries(const QString &cacheDirectory);

/// The suffix of a cover file, from the server's address of the picture: the address's own in
/// lower case when it is a plain short word, else "png". The address is the server's text, and it
/// ends up in a file name.
QString coverSuffixOf(const QString &source);

/// Bytes of the regular files below `folder` whose names do not begin with a dot.
qint64 visibleBytesBelow(const QString &folder);

} // namespace Zarvo::CacheLayout
