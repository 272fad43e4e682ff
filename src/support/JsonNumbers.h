#pragma once

#include <QJsonObject>
#include <QJsonValue>

#include <limits>
#include <optional>
#include <type_traits>

// Numbers read from JSON, which holds every number as a double. Casting a double beyond the
// 64-bit range is undefined, and beyond 2^53 a double no longer tells neighbouring integers
// apart: such numbers must not become a value that was never sent. Whether a number sent as text
// ("12") counts is the caller's one decision, named at the call: the server's records take it as
// the number it spells (a proxy or an older server may quote ids), while the page's messages and
// our own files, which always write numbers, take text for absent.

namespace Zarvo {

/// A JSON number truncated toward zero, when a double tells it from its neighbours (within plus or
/// minus 2^53 - 1); nothing for any other number or value.
[[nodiscard]] std::optional<qint64> exactInteger(const QJsonValue &value);

/// How a number sent as text is read.
enum class NumbersAsText {
    Absent, ///< text is not a number: the fallback
    Read,   ///< base-10 text of a 64-bit integer is that integer
};

/// `exactInteger`, or with `NumbersAsText::Read` the integer that base-10 text spells.
[[nodiscard]] std::optional<qint64> exactInteger(const QJsonValue &value, NumbersAsText text);

/// The member `key` of `object` as `exactInteger` reads it, when it also fits `Int`; `fallback`
/// when it is missing, no number (text included, unless `text` says to read it) or beyond `Int`.
template <typename Int = qint64, typename Key>
[[nodiscard]] Int integerOr(const QJsonObject &object, Key key, std::type_identity_t<Int> fallback,
                            NumbersAsText text = NumbersAsText::Absent)
{
    const std::optional<qint64> number = exactInteger(object.value(key), text);
    if (!number || *number < std::numeric_limits<Int>::min()
        || *number > std::numeric_limits<Int>::max())
        return fallback;
    return static_cast<Int>(*number);
}

/// A JSON number of bytes, truncated and held to the range of a size (0 up to the largest 64-bit
/// integer); 0 for anything that is no number.
[[nodiscard]] qint64 clampedSize(const QJsonValue &value);

} // namespace Zarvo
