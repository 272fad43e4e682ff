#pragma once

#include <QString>

// Checks for text from outside (a server, an archive, a request) that becomes part of a path.

namespace Zarvo {

/// Whether `folder + '/' + path` stays below the folder: `path` is not empty or absolute and has
/// no NUL and no "." or ".." segment. A backslash counts as a separator.
[[nodiscard]] bool isSafeRelativePath(QStringView path);

/// `name` as exactly one path segment: separators and control characters become "_", and so do the
/// dots of "." and "..". Ordinary names, and the empty one, come back unchanged.
[[nodiscard]] QString safeFileName(const QString &name);

} // namespace Zarvo
