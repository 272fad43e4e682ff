#pragma once

#include <QString>

namespace Zarvo {

/// The MD5 of a file as 32 lower-case hexadecimal digits, streamed, or empty on any failure. With
/// `maxBytes` above 0, anything that is not a file, or a file larger than that, is never read.
[[nodiscard]] QString md5OfFile(const QString &path, qint64 maxBytes = 0);

/// Whether `digest`, as `md5OfFile` gives it, is `expected` in any case. An empty digest is a file
/// that could not be read, and matches nothing: bytes nobody read are never vouched for.
[[nodiscard]] bool digestMatches(const QString &digest, const QString &expected);

/// Whether the file at `path` can be read whole and has the MD5 `expected`.
[[nodiscard]] bool fileHasMd5(const QString &path, const QString &expected, qint64 maxBytes = 0);

} // namespace Zarvo
