#pragma once

#include <QString>

namespace Zarvo {

/// The MD5 of a file as 32 lower-case hexadecimal digits, streamed, or empty on any failure. With
/// `maxBytes` above 0, anything that is not a file, or a file larger than that, is never read.
[[nodiscard]] QString md5OfFile(const QString &path, qint64 maxBytes = 0);

} // namespace Zarvo
