#include "support/TestPaths.h"

using namespace Qt::StringLiterals;

namespace Zarvo::Test {

QString sourcePath(const QString &relative)
{
    return QString::fromUtf8(SOURCE_DIR "/") + relative;
}

QString buildPath(const QString &relative)
{
    return QString::fromUtf8(BINARY_DIR "/") + relative;
}

QString realCorePath(const QString &name)
{
    return sourcePath(u"build/cores/%1_libretro.so"_s.arg(name));
}

QString testCorePath(const QString &name)
{
    return buildPath(u"test-cores/%1_libretro.so"_s.arg(name));
}

QString gamePath(const QString &fileName)
{
    return buildPath(u"games/"_s + fileName);
}

} // namespace Zarvo::Test
