#pragma once

#include "support/Failure.h"

#include <QString>

namespace Zarvo {

/// Gives every PS2 game its own memory cards. The core reads one live card folder whatever runs,
/// so a game's filed cards are copied in front of it for a session and copied back afterwards; a
/// marker names the game the live cards belong to. Another game's card is only ever removed or
/// replaced once an identical copy is filed under its owner; a game's own live cards give way to
/// its folder, so the caller reclaims them before anything (a cloud pull) changes that folder.
/// Cards no marker names belong to no game that can be told: they are kept aside in "unclaimed",
/// never filed over a game's own. A marker that is there but cannot be read is a failure, since
/// its cards might be any game's. Rom id -1 means no game; sideloaded games (-2 and below) own
/// cards like any other. GUI thread, while no core runs.
class Armsx2Layout
{
public:
    static QString dataRootFor(const QString &systemDir);
    static QString liveCardDirFor(const QString &systemDir);
    static QString ownerMarkerPathFor(const QString &systemDir);
    static QString memcardDirFor(const QString &systemDir, qint64 romId);
    /// The rom in the owner marker, or -1.
    static qint64 liveCardOwner(const QString &systemDir);

    /// The number of cards copied into the live folder, or -1 with `*error` set, and `*kind`,
    /// where given, telling a full disk from other failures (as for reclaimLiveCards).
    static int stageCardsForSession(const QString &systemDir, qint64 romId, QString *error,
                                    FailureKind *kind = nullptr);
    /// The number of live cards filed under their owner, or -1 with `*error` set. Cards no marker
    /// names are filed under `fallbackRomId`, the game that just played on them; with no fallback
    /// they are kept aside instead. With `emptyLive` each filed card then leaves the live folder,
    /// so that a stale card cannot later be filed over what has since come into its owner's folder
    /// (a cloud pull).
    static int reclaimLiveCards(const QString &systemDir, qint64 fallbackRomId, QString *error,
                                bool emptyLive = false, FailureKind *kind = nullptr);

    static constexpr qint64 kNoRom = -1;
};

} // namespace Zarvo
