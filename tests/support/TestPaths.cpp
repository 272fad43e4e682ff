#include "support/TestPaths.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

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
    return QString::fromUtf8(REAL_CORES_DIR "/") + name + u"_libretro.so"_s;
}

QString testCorePath(const QString &name)
{
    return buildPath(u"test-cores/%1_libretro.so"_s.arg(name));
}

QString gamePath(const QString &fileName)
{
    return buildPath(u"games/"_s + fileName);
}

QString cCompiler()
{
    return QString::fromUtf8(C_COMPILER);
}

QString installedProgram(const QString &path)
{
    return QString::fromUtf8(FOREIGN_PROGRAMS) + path;
}

bool underEmulator()
{
    return !QString::fromUtf8(EMULATOR).isEmpty();
}

int patience(int milliseconds)
{
    return underEmulator() ? 4 * milliseconds : milliseconds;
}

void startProgram(QProcess &process, const QString &program, const QStringList &arguments)
{
    // The emulator's command, its words separated by blanks; empty for a build for this machine.
    const QStringList emulator = QString::fromUtf8(EMULATOR).split(u' ', Qt::SkipEmptyParts);
    if (emulator.isEmpty()) {
        process.start(program, arguments);
        return;
    }
    // The emulator sets the program's preloads itself (-E LD_PRELOAD=...), which would drop any
    // the caller gave the program in its environment: they are added to the emulator's.
    QStringList words = emulator.mid(1);
    const QString given = process.processEnvironment().value(u"LD_PRELOAD"_s);
    for (qsizetype i = 1; i < words.size() && !given.isEmpty(); ++i) {
        if (words[i - 1] != u"-E"_s || !words[i].startsWith(u"LD_PRELOAD="_s))
            continue;
        QStringList preloads = words[i].mid(qsizetype(sizeof("LD_PRELOAD=") - 1)).split(u':');
        for (const QString &library : given.split(u':', Qt::SkipEmptyParts))
            if (!preloads.contains(library))
                preloads.append(library);
        words[i] = u"LD_PRELOAD="_s + preloads.join(u':');
    }
    process.start(emulator.first(), words + QStringList{program} + arguments);
}

void preloadDurableWrites(QProcessEnvironment &environment)
{
    const QString shim =
        QCoreApplication::applicationDirPath() + u"/../lib/libZarvoDurableWrites.so"_s;
    const QString preload = environment.value(u"LD_PRELOAD"_s);
    environment.insert(u"LD_PRELOAD"_s, preload.isEmpty() ? shim : preload + u':' + shim);
    // A sanitizer's library would otherwise insist on coming first.
    environment.insert(u"ASAN_OPTIONS"_s,
                       environment.value(u"ASAN_OPTIONS"_s) + u":verify_asan_link_order=0"_s);
}

} // namespace Zarvo::Test
