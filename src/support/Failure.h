#pragma once

#include <QString>
#include <QtGlobal>

#include <cerrno>

namespace Zarvo {

/// Stores `reason` in an optional out-parameter and returns false: `return failWith(error, why);`
inline bool failWith(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

/// What a failure means for the next step the user is offered. The text is for people; whoever
/// picks the action reads the kind, never the words.
enum class FailureKind {
    Other,    ///< nothing more is known: trying again may help
    DiskFull, ///< the device could not store what it was given: space must be freed first
    TimedOut, ///< the other side sent nothing for too long
    TooLarge, ///< the answer was larger than an answer of its kind may be
};

/// The kind of a write that failed with the system's error `code` (errno): a full device, a
/// quota and a file size limit all leave the data nowhere to go.
constexpr FailureKind kindOfWriteError(int code)
{
    return code == ENOSPC || code == EDQUOT || code == EFBIG ? FailureKind::DiskFull
                                                             : FailureKind::Other;
}

/// The system's words for the error `code` (errno): a buffered file that fails at its flush, or
/// a write cut short, says only "Unknown error" itself. Safe on any thread, unlike strerror.
inline QString systemErrorText(int code)
{
    return qt_error_string(code);
}

} // namespace Zarvo
