#pragma once

#include <QString>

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

} // namespace Zarvo::Test
