#pragma once

#include "support/ArchiveExtractor.h"

// The failures that the zip and the tar readers share, so that a caller reads the same kind from
// either: what the user is offered next depends on it.
namespace Zarvo::ArchiveFailure {

/// A run that stopped; `files` are the entries written before it.
inline ArchiveExtractor::ExtractResult failure(const QString &error, const QStringList &files = {},
                                               FailureKind kind = FailureKind::Other)
{
    return {.ok = false, .error = error, .files = files, .kind = kind};
}

/// An archive that would unpack to more than it may: a kind of its own, for the caller to tell
/// a hostile archive from one that wants more room than the disk has.
inline ArchiveExtractor::ExtractResult pastLimit(const QString &error)
{
    return failure(error, {}, FailureKind::TooLarge);
}

} // namespace Zarvo::ArchiveFailure
