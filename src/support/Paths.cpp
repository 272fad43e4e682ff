#include "support/Paths.h"

#include <QStringList>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// What ext4 and most other file systems allow for one name, in bytes of UTF-8; FAT's 255 UTF-16
// units are never fewer.
constexpr qsizetype kMaxNameBytes = 255;
// A suffix longer than this is no file type worth keeping whole when a name is cut.
constexpr qsizetype kMaxKeptSuffix = 16;

bool isSeparator(QChar character)
{
    return character == u'/' || character == u'\\';
}

bool isControl(QChar character)
{
    return character.category() == QChar::Other_Control;
}

bool isDotSegment(QStringView segment)
{
    return segment == "."_L1 || segment == ".."_L1;
}

bool isReservedDeviceName(const QString &stem)
{
    static const QStringList names = [] {
        QStringList list{u"CON"_s, u"PRN"_s, u"AUX"_s, u"NUL"_s};
        for (int n = 1; n <= 9; ++n)
            list << "COM"_L1 + QString::number(n) << "LPT"_L1 + QString::number(n);
        return list;
    }();
    return names.contains(stem.toUpper());
}

qsizetype utf8Size(QStringView text)
{
    return text.toUtf8().size();
}

bool isSafeAsWritten(QStringView path, PathRules rules)
{
    const bool archive = rules == PathRules::Archive;
    const auto refused = [archive](QChar character) {
        return archive ? character == QChar::Null : isControl(character);
    };
    if (path.isEmpty() || isSeparator(path.front()) || std::ranges::any_of(path, refused))
        return false;
    // A drive, or anything else with a colon in second place.
    if (path.size() > 1 && path.at(1) == u':')
        return false;

    const QString slashed = path.toString().replace(u'\\', u'/');
    const QStringList segments = slashed.split(u'/');
    return std::ranges::none_of(segments, [archive](const QString &segment) {
        return segment == ".."_L1 || (segment == "."_L1 && !archive)
            || utf8Size(segment) > kMaxNameBytes;
    });
}

/// `name` cut to a file name's length at a character boundary, with its suffix kept whole.
QString cutToNameLength(const QString &name)
{
    if (utf8Size(name) <= kMaxNameBytes)
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    const bool keepSuffix = dot > 0 && name.size() - dot <= kMaxKeptSuffix;
    const QString suffix = keepSuffix ? name.mid(dot) : QString();
    QString stem = keepSuffix ? name.left(dot) : name;
    qsizetype budget = kMaxNameBytes - utf8Size(suffix);
    qsizetype end = 0;
    while (end < stem.size()) {
        const qsizetype width = stem.at(end).isHighSurrogate() && end + 1 < stem.size() ? 2 : 1;
        const qsizetype bytes = utf8Size(QStringView(stem).sliced(end, width));
        if (bytes > budget)
            break;
        budget -= bytes;
        end += width;
    }
    stem.truncate(end);
    return stem + suffix;
}

} // namespace

bool isSafeRelativePath(QStringView path, PathRules rules)
{
    if (!isSafeAsWritten(path, rules))
        return false;
    // Only a URL is decoded again by whoever serves it; an archive's "%2e%2e" is a name on disk.
    if (rules != PathRules::Url || !path.contains(u'%'))
        return true;
    return isSafeAsWritten(QUrl::fromPercentEncoding(path.toUtf8()), rules);
}

QString safeFileName(const QString &name, FileNameRules rules)
{
    const bool portable = rules == FileNameRules::Portable;
    if (!portable && isDotSegment(name))
        return QString(name.size(), u'_');

    QString safe = name;
    for (QChar &character : safe) {
        if (isSeparator(character) || isControl(character)
            || (portable && u":*?\"<>|"_s.contains(character)))
            character = u'_';
    }
    safe = cutToNameLength(safe);
    if (!portable)
        return safe;

    while (!safe.isEmpty() && (safe.endsWith(u'.') || safe.endsWith(u' ')))
        safe.chop(1);
    if (isReservedDeviceName(safe.section(u'.', 0, 0)))
        safe = cutToNameLength(u'_' + safe);
    return safe;
}

bool isSafeFileName(const QString &name)
{
    return !name.isEmpty() && safeFileName(name) == name;
}

} // namespace Zarvo
