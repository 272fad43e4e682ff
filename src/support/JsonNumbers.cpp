/*
 * Each cast to a 64-bit integer here comes after a range check on the double, since the cast
 * itself would be undefined beyond that range.
 */
#include "support/JsonNumbers.h"

#include <cmath>
#include <limits>

namespace Zarvo {

std::optional<qint64> exactInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = std::trunc(value.toDouble());
    // 2^53 itself is where 2^53 + 1 lands too.
    constexpr double kExact = 9007199254740991.0; // 2^53 - 1
    // Written as a negated test so that NaN, which fails every comparison, is refused too.
    if (!(std::abs(number) <= kExact))
        return std::nullopt;
    return static_cast<qint64>(number);
}

std::optional<qint64> exactInteger(const QJsonValue &value, NumbersAsText text)
{
    if (text == NumbersAsText::Read && value.isString()) {
        bool ok = false;
        const qlonglong number = value.toString().toLongLong(&ok, 10);
        return ok ? std::optional<qint64>(number) : std::nullopt;
    }
    return exactInteger(value);
}

qint64 clampedSize(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double number = std::trunc(value.toDouble());
    constexpr double kBeyond = 9223372036854775808.0; // 2^63, just past the largest value
    if (!(number > 0))
        return 0;
    // The largest qint64 has no double of its own and would round up to 2^63, so the bound itself
    // is already too big to cast.
    if (number >= kBeyond)
        return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(number);
}

} // namespace Zarvo
