/*
 * Maps game ids to cache folders and reads such folders back into ids. Writing and reading share
 * one number format: a folder counts only if its name is exactly what the path functions would
 * have produced for that id. The other two functions measure a folder and derive a harmless file
 * suffix from a picture's address.
 */
#include "romm/content/CacheLayout.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Zarvo::CacheLayout {

namespace {

/// A decimal number written as the layout writes it: digits only, no sign, no padding beyond
/// what `width` asks for. -1 otherwise.
qint64 canonicalNumber(const QString &name, int width)
{
    // Eighteen digits always fit into a qint64, so the conversion below cannot overflow.
    if (name.isEmpty() || name.size() > 18)
        return -1;
    for (const QChar character : name) {
        // isDigit() also accepts the digits of other scripts; the second test keeps to ASCII.
        if (!character.isDigit() || character.unicode() > 0x7f)
            return -1;
    }
    const qint64 number = name.toLongLong();
    // Writing the number out again exposes wrong padding. With width 4, "0012" gives 12, but "012"
    // and "00012" give -1; with width 1, "007" gives -1.
    return name == QString::number(number).rightJustified(width, u'0') ? number : -1;
}

} // namespace

// Id 12345 gives "0012" and id 12345678 gives "12345": the padding is a minimum, not a limit.
QString bucketNameFor(qint64 romId)
{
    return QString::number(romId / 1000).rightJustified(4, u'0');
}

QString entryPathFor(const QString &cacheDirectory, qint64 romId)
{
    return cacheDirectory + u'/' + bucketNameFor(romId) + u'/' + QString::number(romId);
}

QList<Entry> entries(const QString &cacheDirectory)
{
    QList<Entry> found;
    const QDir root(cacheDirectory);
    const QStringList buckets =
        root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort);
    for (const QString &bucket : buckets) {
        const qint64 bucketNumber = canonicalNumber(bucket, 4);
        if (bucketNumber < 0)
            continue;
        const QDir bucketDir(root.filePath(bucket));
        const QStringList names =
            bucketDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort);
        for (const QString &name : names) {
            const qint64 id = canonicalNumber(name, 1);
            // The id must also belong in this bucket: 12345 counts below "0012" but is skipped
            // below "0013", where entryPathFor() would never look for it.
            if (id >= 0 && id / 1000 == bucketNumber)
                found.append({id, bucketDir.filePath(name)});
        }
    }
    return found;
}

qint64 visibleBytesBelow(const QString &folder)
{
    qint64 total = 0;
    // Symbolic links are neither counted nor followed, so nothing outside the folder adds to the
    // total. A missing folder gives 0.
    QDirIterator it(folder, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

QString coverSuffixOf(const QString &source)
{
    // Without a question mark indexOf() gives -1, and left(-1) returns the whole text.
    // "/covers/Big.JPG?ts=5" ends up as "jpg".
    const QString path = source.left(source.indexOf(u'?'));
    const QString suffix = QFileInfo(path.section(u'/', -1)).suffix().toLower();
    // ASCII letters and digits only, so no separator, dot or space can get into the file name
    // built from it.
    const bool plain = !suffix.isEmpty() && suffix.size() <= 8
                    && std::all_of(suffix.cbegin(), suffix.cend(), [](QChar c) {
                           return c.isLetterOrNumber() && c.unicode() < 128;
                       });
    return plain ? suffix : u"png"_s;
}

} // namespace Zarvo::CacheLayout
