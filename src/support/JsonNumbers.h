#pragma once

#include <QJsonObject>
#include <QJsonValue>

#include <limits>
#include <optional>
#include <type_traits>

// Numbers read from JSON, which holds every number as a double. Casting a double beyond the
// 64-bit range is undefined, and beyond 2^53 a double no longer tells neighbouring integers
// apart: such numbers must not become a value that was never sent. A number sent as text ("12")
// is not read as one: the server, the page and our own files all write numbers, so text where a
// number belongs is a value we do not understand (a collection's text id "12" is not collection
// 12), and it reads as absent.

namespace Zarvo {

/// A JSON number truncated toward zero, when a double tells it from its neighbours (within plus or
/// minus 2^53 - 1); nothing for any other number or value.
[[nodiscard]] std::optional<qint64> exactInteger(const QJsonValue &value);

/// The member `key` of `object` as `exactInteger` reads it, when it also fits `Int`; `fallback`
/// when it is missing, no number (text included) or beyond `Int`.
template <typename Int = qint64, typename Key>
[[nodiscard]] Int integerOr(const QJsonObject &object, Key key, std::type_identity_t<Int> fallback)
{
    const std::optional<qint64> number = exactInteger(object.value(key));
    if (!number || *number < std::numeric_limits<Int>::min()
        || *number > std::numeric_limits<Int>::max())
        return fallback;
    return static_cast<Int>(*number);
}

/// A JSON number of bytes, truncated and held to the range of a size (0 up to the largest 64-bit
/// integer); 0 for anything that is no number.
[[nodiscard]] qint64 clampedSize(const QJsonValue &value);

} // namespace Zarvo
