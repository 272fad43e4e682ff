#include "support/Paths.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

bool isSeparator(QChar character)
{
    return character == u'/' || character == u'\\';
}

bool isDotSegment(const QString &segment)
{
    return segment == "."_L1 || segment == ".."_L1;
}

} // namespace

bool isSafeRelativePath(QStringView path)
{
    if (path.isEmpty() || isSeparator(path.front()) || path.contains(QChar::Null))
        return false;
    return std::ranges::none_of(path.toString().replace(u'\\', u'/').split(u'/'), isDotSegment);
}

QString safeFileName(const QString &name)
{
    if (isDotSegment(name))
        return QString(name.size(), u'_');

    QString safe = name;
    for (QChar &character : safe) {
        if (isSeparator(character) || character.category() == QChar::Other_Control)
            character = u'_';
    }
    return safe;
}

} // namespace Zarvo
