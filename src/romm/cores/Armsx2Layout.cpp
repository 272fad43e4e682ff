#include "romm/cores/Armsx2Layout.h"

#include "support/Failure.h"
#include "support/Files.h"
#include "support/LogCategories.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

QStringList cardsIn(const QString &folder)
{
    return QDir(folder).entryList({u"*.ps2"_s}, QDir::Files, QDir::Unsorted);
}

int failCount(QString *error, const QString &reason)
{
    failWith(error, reason);
    return -1;
}

/// Puts a copy of `card` at `target` unless an identical one is there already.
bool fileCopy(const QString &card, const QString &target, QString *error, FailureKind *kind)
{
    if (sameContent(card, target))
        return true;
    QString why;
    if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !copyOver(card, target, &why, kind))
        return failWith(error, u"Could not copy %1 to %2."_s.arg(card, target));
    return true;
}

/// Copies the cards of `from` into `to`; -1 at the first failure.
int copyCards(const QString &from, const QString &to, QString *error, FailureKind *kind)
{
    const QStringList cards = cardsIn(from);
    if (cards.isEmpty())
        return 0;
    if (!QDir().mkpath(to))
        return failCount(error, u"Could not create %1."_s.arg(to));
    int copied = 0;
    for (const QString &card : cards) {
        const QString source = from + u'/' + card;
        const QString destination = to + u'/' + card;
        if (QFileInfo(source).canonicalFilePath() == QFileInfo(destination).canonicalFilePath())
            continue;
        if (!fileCopy(source, destination, error, kind))
            return -1;
        ++copied;
    }
    return copied;
}

/// The rom the owner marker names, kNoRom when there is none, or nothing with `*error` set when
/// it is there but cannot be read: its cards might then be any game's.
std::optional<qint64> readOwner(const QString &systemDir, QString *error)
{
    const QString path = Armsx2Layout::ownerMarkerPathFor(systemDir);
    if (!QFileInfo::exists(path))
        return Armsx2Layout::kNoRom;
    const auto bytes = readFile(path);
    bool ok = false;
    const qint64 owner = bytes ? QString::fromUtf8(*bytes).trimmed().toLongLong(&ok) : 0;
    if (!ok) {
        failWith(error, u"Could not read %1, which names the game the live memory cards belong "
                        "to."_s.arg(path));
        return std::nullopt;
    }
    return owner;
}

/// Moves a live card no game can be told to own into "unclaimed", under a name of its own: an
/// earlier card kept there may be the only copy of its saves.
bool keepAside(const QString &live, const QString &card, QString *error, FailureKind *kind)
{
    const QString path = live + u'/' + card;
    QString aside = live + u"/unclaimed/"_s + card;
    for (int number = 2; QFileInfo::exists(aside) && !sameContent(path, aside); ++number)
        aside = live + u"/unclaimed/%1-%2"_s.arg(QString::number(number), card);
    qCWarning(zarvoRommCores).noquote()
        << "Armsx2Layout:" << card << "is live but no rom owns it; kept at" << aside;
    return fileCopy(path, aside, error, kind);
}

} // namespace

QString Armsx2Layout::dataRootFor(const QString &systemDir)
{
    return systemDir.isEmpty() ? QString() : QDir::cleanPath(systemDir) + u"/pcsx2"_s;
}

QString Armsx2Layout::liveCardDirFor(const QString &systemDir)
{
    return systemDir.isEmpty() ? QString() : dataRootFor(systemDir) + u"/memcards"_s;
}

QString Armsx2Layout::ownerMarkerPathFor(const QString &systemDir)
{
    return systemDir.isEmpty() ? QString() : liveCardDirFor(systemDir) + u"/.owner"_s;
}

QString Armsx2Layout::memcardDirFor(const QString &systemDir, qint64 romId)
{
    return systemDir.isEmpty() ? QString()
                               : liveCardDirFor(systemDir) + u'/' + QString::number(romId);
}

qint64 Armsx2Layout::liveCardOwner(const QString &systemDir)
{
    if (systemDir.isEmpty())
        return kNoRom;
    const auto bytes = readFile(ownerMarkerPathFor(systemDir));
    if (!bytes)
        return kNoRom;
    bool ok = false;
    const qint64 owner = QString::fromUtf8(*bytes).trimmed().toLongLong(&ok);
    return ok && owner != kNoRom ? owner : kNoRom;
}

int Armsx2Layout::stageCardsForSession(const QString &systemDir, qint64 romId, QString *error,
                                       FailureKind *kind)
{
    FailureKind ignored = FailureKind::Other;
    if (!kind)
        kind = &ignored;
    *kind = FailureKind::Other;
    const QString live = liveCardDirFor(systemDir);
    if (live.isEmpty() || romId == kNoRom)
        return failCount(error, u"No system directory."_s);
    if (!QDir().mkpath(live))
        return failCount(error, u"Could not create %1."_s.arg(live));

    const std::optional<qint64> ownerRead = readOwner(systemDir, error);
    if (!ownerRead)
        return -1;
    const qint64 owner = *ownerRead;
    const QString incoming = memcardDirFor(systemDir, romId);
    for (const QString &card : cardsIn(live)) {
        const QString path = live + u'/' + card;
        if (owner != kNoRom && owner != romId) {
            // The previous game's cards leave the live folder only once they are filed under it;
            // after a crash that filing is what the missed reclaim would have done.
            if (!fileCopy(path, memcardDirFor(systemDir, owner) + u'/' + card, error, kind))
                return -1;
            if (!QFile::remove(path))
                return failCount(error, u"Could not copy %1 to %2."_s.arg(path, incoming));
            continue;
        }
        // The same game again: its live cards were filed before the cloud pull, which may since
        // have put newer ones in its folder. The folder is the truth; the live card gives way.
        if (owner == romId)
            continue;
        // Cards nobody owns are kept aside before this game's card of the same name replaces them.
        const QString replacement = incoming + u'/' + card;
        if (owner == kNoRom && QFileInfo(replacement).isFile() && !sameContent(path, replacement)
            && !keepAside(live, card, error, kind))
            return -1;
    }

    // The marker names this game before any of its cards arrive: a copy that fails midway then
    // leaves its cards under its own name, never under the previous owner's, whose folder the next
    // staging would file them into.
    if (owner != romId && !replaceFile(ownerMarkerPathFor(systemDir), QByteArray::number(romId)))
        return failCount(error, u"Could not record which rom owns the live memory cards."_s);
    const int copied = copyCards(incoming, live, error, kind);
    if (copied < 0)
        return -1;
    qCInfo(zarvoRommCores).noquote()
        << "Armsx2Layout: staged" << copied << "memory card(s) for rom" << romId << "into" << live;
    return copied;
}

int Armsx2Layout::reclaimLiveCards(const QString &systemDir, qint64 fallbackRomId, QString *error,
                                   bool emptyLive, FailureKind *kind)
{
    FailureKind ignored = FailureKind::Other;
    if (!kind)
        kind = &ignored;
    *kind = FailureKind::Other;
    const QString live = liveCardDirFor(systemDir);
    if (live.isEmpty())
        return failCount(error, u"No system directory."_s);
    if (cardsIn(live).isEmpty())
        return 0;
    const std::optional<qint64> ownerRead = readOwner(systemDir, error);
    if (!ownerRead)
        return -1;
    const qint64 owner = *ownerRead;
    const qint64 romId = owner != kNoRom ? owner : fallbackRomId;
    if (romId == kNoRom && emptyLive) {
        for (const QString &card : cardsIn(live)) {
            if (!keepAside(live, card, error, kind))
                return -1;
            if (!QFile::remove(live + u'/' + card))
                return failCount(
                    error, u"Could not take %1 out of the live folder."_s.arg(live + u'/' + card));
        }
        return 0;
    }
    if (romId == kNoRom)
        return failCount(error, u"No rom to file the live memory cards under."_s);

    const QString folder = memcardDirFor(systemDir, romId);
    const int filed = copyCards(live, folder, error, kind);
    if (filed < 0)
        return -1;
    // Gone for good: back after a power cut that followed a pull, these older cards would be
    // filed over the pulled ones at the next start.
    for (const QString &card : emptyLive ? cardsIn(live) : QStringList()) {
        const QString path = live + u'/' + card;
        if (!sameContent(path, folder + u'/' + card) || !removeFile(path))
            return failCount(error, u"Could not take %1 out of the live folder."_s.arg(path));
    }
    qCInfo(zarvoRommCores).noquote()
        << "Armsx2Layout: reclaimed" << filed << "live memory card(s) for rom" << romId
        << (owner != kNoRom ? "(from the owner marker)"
                            : "(no owner marker; filed under the rom being played)");
    return filed;
}

} // namespace Zarvo
