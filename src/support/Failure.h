#pragma once

#include <QString>

namespace Zarvo {

/// Stores `reason` in an optional out-parameter and returns false: `return failWith(error, why);`
inline bool failWith(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

} // namespace Zarvo
