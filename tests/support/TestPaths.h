#pragma once

#include <QString>
#include <QStringList>

class QProcess;
class QProcessEnvironment;

// Where tests and benchmarks find what the build made for them.

namespace Zarvo::Test {

QString sourcePath(const QString &relative);
QString buildPath(const QString &relative);

/// One of Debian's cores: "gambatte", "mgba" or "nestopia".
QString realCorePath(const QString &name);
/// A core made by zarvo_add_test_core.
QString testCorePath(const QString &name);
/// One of the games in tests/support/games, such as "pattern.gbc".
QString gamePath(const QString &fileName);

/// The C compiler of this build, for tests that build libraries for this build's CPU.
QString cCompiler();

/// An installed program, such as Qt's qml tool, in its build for this build's CPU. For another
/// CPU than the machine's that is Debian's copy where scripts/setup unpacked it.
QString installedProgram(const QString &path);

/// Whether this build's programs run through an emulator, as a build for another CPU does.
bool underEmulator();

/// A wait of `milliseconds` for this machine's CPU, four times as long through the emulator, where
/// a test beside a full run goes many times slower.
int patience(int milliseconds);

/// Starts a program for this build's CPU: one the build made, or an installedProgram. For another
/// CPU than the machine's it runs through the emulator, which the machine needs to start it.
void startProgram(QProcess &process, const QString &program, const QStringList &arguments);

/// Has a program started with `environment` preload tests/support/durable-writes, after what it
/// preloads already; the library's own settings (ZARVO_DURABLE_*) are the caller's.
void preloadDurableWrites(QProcessEnvironment &environment);

} // namespace Zarvo::Test
