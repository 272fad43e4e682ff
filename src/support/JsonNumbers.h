#pragma once

#include <QJsonValue>

#include <optional>

// Numbers read from JSON, which holds every number as a double. Casting a double beyond the
// 64-bit range is undefined, and beyond 2^53 a double no longer tells neighbouring integers
// apart: such numbers must not become a value that was never sent.

namespace Zarvo {

/// A JSON number truncated toward zero, when a double tells it from its neighbours (within plus or
/// minus 2^53 - 1); nothing for any other number or value.
[[nodiscard]] std::optional<qint64> exactInteger(const QJsonValue &value);

/// A JSON number of bytes, truncated and held to the range of a size (0 up to the largest 64-bit
/// integer); 0 for anything that is no number.
[[nodiscard]] qint64 clampedSize(const QJsonValue &value);

} // namespace Zarvo
