// Seeded histories of two devices that share one game's save through a stand-in server: they play,
// the server goes away and comes back, requests fail, a device dies, and conflicts are answered
// either way. Whatever happens, every save a game flushed must still exist somewhere (on the
// server, in a local file or a kept copy) unless a later flush went on from it.
//
// One game runs on the journal core, so that every session's save is unlike every other. The other
// is a PS2 game on the card core under the PS2 core's name: its saves are two memory cards that
// travel as one bundle, staged in front of the core for a session and reclaimed after it. Its
// sessions also die between staging and reclaim, and meet a full disk as they start, as their
// cards are staged after the pull, or as they end. When its pull takes the cloud bundle, the
// session (or, if that start failed, the next one) must go on from the cloud's card. A device dies
// in one of two ways, chosen by the seed: a real player process killed with SIGKILL, or, in this
// process, its folder taken as it stands between two events (as a kill leaves it) and its
// components discarded. A real process of either game may also die at any of its durable file
// operations: a preloaded library counts its renames, links, removals and closes of written files
// under the program's data and cache folders, and kills it before the Nth, N drawn from the list a
// whole session of that game logged. A host may restart a game by unload and load within its
// session, and a PS2 session may meet live cards that no marker names, or a marker that cannot be
// read.
//
// ZARVO_SIM_SEED      first history's seed (default: from the clock); history i uses seed + i
// ZARVO_SIM_HISTORIES number of histories (default 3)
// ZARVO_SIM_STEPS     steps per history (default 10)
// ZARVO_SIM_PROCESS   share of deaths that kill a real process, 0 to 1 (default 0.5)
// A failing history is replayed with ZARVO_SIM_SEED set to its seed and ZARVO_SIM_HISTORIES=1.
// Runs of more than some 80 histories need QTEST_FUNCTION_TIMEOUT raised (in milliseconds).

#include "romm/client/RommRequest.h"
#include "romm/cores/Armsx2Layout.h"
#include "romm/saves/SyncRecords.h"
#include "support/ArchiveExtractor.h"
#include "support/PipelineDevice.h"
#include "support/PlatformHelper.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/romm/RommStandIn.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <utility>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

int intFromEnvironment(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

QString sha1OfBytes(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

const QByteArray kWindow = R"(
import QtQuick
import QtQuick.Window
import Zarvo
Window { width: 64; height: 64; visible: true; GameView { objectName: "view"; anchors.fill: parent } }
)";

/// A save a game wrote, and the save its session began from.
struct Flush
{
    QString parent; ///< empty for a session that began without a save
    QString where;  ///< the step that wrote it, for the report
    bool continued = false;
    QByteArray bytes; ///< a battery save's content, which tells what goes on from it
};

/// Everything a step will do, drawn before it starts so that a history is one sequence of draws.
struct Draw
{
    double kind = 0;
    int device = 0;
    bool useRemote = false;
    bool autosave = false;
    double death = 0;
    bool realProcess = false;
    int deathAtRequest = 1;
    int fault = 0;
    int faultTimes = 1;
    bool cards = false;       ///< the PS2 game rather than the battery-save one
    int cardFault = 0;        ///< 1: the disk fills as the cards are staged; 2: it is full as the
                              ///< session starts; 3: as it ends
    bool restartGame = false; ///< the host restarts the game by unload and load
    int liveCards = 0;        ///< 1: cards no marker names are live; 2: the marker cannot be read
    quint64 writePoint = 0;   ///< which of the session's durable writes a death comes before
};

enum class Death { None, AfterAutosave, DuringUpload, AtDurableWrite };

/// Whether a battery save of the journal core goes on from `parent`: one more session, and every
/// line but the one that session wrote the same.
bool journalContinues(const QByteArray &child, const QByteArray &parent)
{
    constexpr int kHeader = 8;
    constexpr int kLines = 7;
    constexpr int kLine = 16;
    if (child.size() != kHeader + kLines * kLine || parent.size() != child.size())
        return false;
    const auto sessions = [](const QByteArray &journal) {
        return qFromLittleEndian<quint32>(journal.constData() + 4);
    };
    if (!child.startsWith("JRNL") || !parent.startsWith("JRNL")
        || sessions(child) != sessions(parent) + 1)
        return false;
    const int written = int(sessions(parent) % kLines);
    for (int line = 0; line < kLines; ++line) {
        if (line != written
            && child.mid(kHeader + line * kLine, kLine)
                   != parent.mid(kHeader + line * kLine, kLine))
            return false;
    }
    return true;
}

class History
{
public:
    History(quint64 seed, int steps, double processShare)
        : m_seed(seed)
        , m_steps(steps)
        , m_processShare(processShare)
        , m_random(seed)
    {
    }

    /// Runs the history; an empty answer means no save was lost.
    QString run();
    QString summary() const
    {
        return u"seed %1: %2 saves flushed, %3 conflicts, %4 process kills, %5 deaths in process, "
               "%6 launches failed, %7 memory-card sessions, %8 deaths at a durable write, "
               "%9 games restarted by the host, %10 sessions met unowned live cards"_s
                   .arg(QString::number(m_seed), QString::number(m_flushes.size()),
                        QString::number(m_conflicts), QString::number(m_kills),
                        QString::number(m_deaths), QString::number(m_failedLaunches),
                        QString::number(m_cardSessions), QString::number(m_writeDeaths),
                        QString::number(m_restarts))
                   .arg(m_unownedCards);
    }
    const QStringList &log() const { return m_log; }

private:
    struct Device
    {
        QString root;
        std::unique_ptr<PipelineDevice> parts;
        QString current; ///< the save the running session began from or last flushed
        /// The card a pull took for a start that then failed: the next session goes on from it.
        std::optional<QByteArray> pulledCard;
    };

    Draw draw();
    void note(const QString &line) { m_log.append(u"  "_s + line); }
    Device &device(int index) { return m_devices[index]; }
    void activate(Device &device);
    void start(Device &device);
    void stop(Device &device);
    bool waitQuiet(Device &device);
    /// A battery save's `bytes` decide whether it goes on from the device's current save; a
    /// card's caller has already set the current save to the card it went on from.
    void recordFlush(Device &device, const QString &sha1, const QString &where,
                     const std::optional<QByteArray> &bytes = std::nullopt);

    bool launch(Device &device, qint64 romId, const Draw &choice);
    void endSession(Device &device, const Draw &choice, Death death);
    void play(int index, const Draw &choice, Death death);
    void playCards(int index, const Draw &choice, Death death);
    static QByteArray firstCardIn(const QString &bundle);
    void discardAsKilled(Device &device);
    void revive(Device &device);
    void playInProcess(int index, const Draw &choice, Death death);
    void playAndKillProcess(int index, const Draw &choice, Death death);
    void playToADurableWrite(int index, const Draw &choice);
    void leaveUnownedLiveCards(const Draw &choice);
    void restartTheGame(PipelineDevice &parts, const QString &stamp);
    void goOffline();
    void comeBack();
    void failRequests(const Draw &choice);
    void restart(int index);
    QString lostSaves() const;

    quint64 m_seed;
    int m_steps;
    double m_processShare;
    std::mt19937_64 m_random;
    QTemporaryDir m_folder;
    RommStandIn m_server;
    qint64 m_romId = -1;
    qint64 m_cardsRomId = -1;
    bool m_online = true;
    Device m_devices[2];
    QHash<QString, Flush> m_flushes;
    QStringList m_log;
    int m_step = 0;
    int m_conflicts = 0;
    int m_kills = 0;
    int m_deaths = 0;
    int m_failedLaunches = 0;
    int m_cardSessions = 0;
    int m_writeDeaths = 0;
    int m_restarts = 0;
    int m_unownedCards = 0;
    /// What a whole session logged in a real process, per game (false: battery, true: cards).
    QHash<bool, QStringList> m_durableWrites;
    QStringList m_forks; ///< card sessions that did not go on from the cloud bundle they took
};

Draw History::draw()
{
    std::uniform_real_distribution<double> unit(0, 1);
    Draw choice;
    choice.kind = unit(m_random);
    choice.device = int(m_random() % 2);
    choice.useRemote = m_random() % 2;
    choice.autosave = m_random() % 2;
    choice.death = unit(m_random);
    choice.realProcess = unit(m_random) < m_processShare;
    choice.deathAtRequest = 1 + int(m_random() % 3);
    choice.fault = int(m_random() % 6);
    choice.faultTimes = 1 + int(m_random() % 3);
    choice.cards = m_random() % 2;
    choice.cardFault = int(m_random() % 4);
    choice.restartGame = m_random() % 5 == 0;
    choice.liveCards = m_random() % 4 == 0 ? 1 + int(m_random() % 2) : 0;
    choice.writePoint = m_random();
    return choice;
}

void History::activate(Device &device)
{
    qputenv("XDG_DATA_HOME", QFile::encodeName(device.root + u"/data"_s));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(device.root + u"/cache"_s));
}

void History::start(Device &device)
{
    activate(device);
    device.parts = std::make_unique<PipelineDevice>(m_server, device.root, kWindow);
    PipelineDevice &parts = *device.parts;
    if (!m_online)
        parts.reachability.reportUnreachable();
    QObject::connect(&parts.sram, &SramManager::restored, &parts.sram,
                     [&device](const QString &path) { device.current = sha1Of(path); });
    QObject::connect(
        &parts.sram, &SramManager::flushed, &parts.sram, [this, &device](const QString &path) {
            recordFlush(device, sha1Of(path), u"step %1"_s.arg(m_step), contentOf(path));
        });
    // What a host does at every start.
    parts.sync.sweepUnsyncedSaves();
    parts.sync.retryPendingPushes();
    waitQuiet(device);
}

void History::stop(Device &device)
{
    activate(device);
    device.parts.reset();
}

bool History::waitQuiet(Device &device)
{
    PipelineDevice &parts = *device.parts;
    const bool quiet = QTest::qWaitFor(
        [&] {
            const LaunchCoordinator::State state = parts.coordinator.state();
            const bool settled = state == LaunchCoordinator::Idle
                              || state == LaunchCoordinator::Running
                              || state == LaunchCoordinator::Failed;
            return settled && parts.client.findChildren<RommRequest *>().isEmpty();
        },
        30000);
    if (!quiet)
        note(u"device still busy in state %1"_s.arg(int(parts.coordinator.state())));
    return quiet;
}

void History::recordFlush(Device &device, const QString &sha1, const QString &where,
                          const std::optional<QByteArray> &bytes)
{
    if (sha1.isEmpty() || sha1 == device.current)
        return;
    // A game loaded again without its save starts from fresh memory: that goes on from nothing.
    const auto parent = m_flushes.find(device.current);
    const bool goesOn =
        parent != m_flushes.end() && (!bytes || journalContinues(*bytes, parent->bytes));
    if (goesOn)
        parent->continued = true;
    if (!m_flushes.contains(sha1))
        m_flushes.insert(sha1, {goesOn ? device.current : QString(), where, false,
                                bytes.value_or(QByteArray())});
    device.current = sha1;
}

QString History::run()
{
    QTemporaryDir games;
    writeFile(games.filePath(u"gb/journal.gb"_s), QByteArray(1024, 'J'));
    writeFile(games.filePath(u"ps2/cards.iso"_s), QByteArray(2048, 'C'));
    if (!m_server.listen() || !m_server.setGamesFolder(games.path()))
        return u"the stand-in server did not start"_s;
    for (const RommStandIn::Rom &rom : m_server.roms())
        (rom.fsName == "cards.iso"_L1 ? m_cardsRomId : m_romId) = rom.id;
    if (m_romId < 0 || m_cardsRomId < 0)
        return u"the stand-in server does not list both games"_s;
    QSettings().clear();

    for (int i = 0; i < 2; ++i) {
        Device &each = device(i);
        each.root = m_folder.filePath(QString(QChar(u'A' + i)));
        QDir().mkpath(each.root + u"/cores"_s);
        // The journal core stands in for the platform's usual core.
        QFile::copy(testCorePath(u"journal"_s), each.root + u"/cores/gambatte_libretro.so"_s);
        QFile::copy(testCorePath(u"card"_s), each.root + u"/cores/armsx2_libretro.so"_s);
        start(each);
        // What the PS2 core needs beside it before it is taken for installed.
        const QString system = PlatformHelper().getSystemDirectory();
        QDir().mkpath(system + u"/pcsx2/resources"_s);
        writeFile(system + u"/pcsx2/bios/ps2.bin"_s, QByteArray(4096, 'B'));
        each.parts->downloader.refreshDownloadedCores();
    }

    // Both devices have played each game once while all was well, so that each holds the games
    // and saves it has synced: the histories that follow can make them disagree.
    Draw cards;
    cards.cards = true;
    // The second device plays in a real process, whose whole sessions list the durable writes
    // that later deaths are drawn from.
    playInProcess(0, Draw{}, Death::None);
    playCards(0, cards, Death::None);
    playToADurableWrite(1, Draw{});
    playToADurableWrite(1, cards);

    for (m_step = 1; m_step <= m_steps; ++m_step) {
        const Draw choice = draw();
        if (choice.kind < 0.5) {
            const Death death = choice.death < 0.1 ? Death::AfterAutosave
                              : choice.death < 0.2 ? Death::DuringUpload
                              : choice.death < 0.7 ? Death::AtDurableWrite
                                                   : Death::None;
            play(choice.device, choice, death);
        } else if (choice.kind < 0.6) {
            m_online ? goOffline() : comeBack();
        } else if (choice.kind < 0.8) {
            failRequests(choice);
        } else if (choice.kind < 0.9) {
            restart(choice.device);
        } else {
            note(u"%1: device %2 retries its uploads"_s.arg(m_step).arg(choice.device));
            activate(device(choice.device));
            device(choice.device).parts->sync.retryPendingPushes();
            waitQuiet(device(choice.device));
        }
    }

    // The end of every history: the server is healthy and each device starts once more.
    m_server.clearFaults();
    if (!m_online)
        comeBack();
    for (int i = 0; i < 2; ++i)
        restart(i);
    for (int i = 0; i < 2; ++i)
        stop(device(i));
    return lostSaves();
}

void History::play(int index, const Draw &choice, Death death)
{
    if (death == Death::AtDurableWrite)
        return playToADurableWrite(index, choice);
    if (choice.cards)
        return playCards(index, choice, death);
    const bool process = death != Death::None && choice.realProcess;
    note(u"%1: device %2 plays%3%4%5, answers a conflict with the %6 save"_s.arg(
        QString::number(m_step), QString::number(index), choice.autosave ? u", autosaves"_s : u""_s,
        death == Death::AfterAutosave ? u", dies after an autosave"_s
        : death == Death::DuringUpload
            ? u", dies at request %1 after the session"_s.arg(choice.deathAtRequest)
            : u""_s,
        process ? u" (a real process)"_s : u""_s, choice.useRemote ? u"cloud"_s : u"local"_s));
    if (process)
        playAndKillProcess(index, choice, death);
    else
        playInProcess(index, choice, death);
}

void History::discardAsKilled(Device &device)
{
    // The folder as it is now is what a kill would leave; tearing the components down afterwards
    // may still write, so those writes are thrown away on revival.
    ++m_deaths;
    copyTree(device.root, device.root + u".killed"_s);
    stop(device);
}

void History::revive(Device &device)
{
    QDir(device.root).removeRecursively();
    QDir().rename(device.root + u".killed"_s, device.root);
    device.current.clear();
    start(device);
}

bool History::launch(Device &self, qint64 romId, const Draw &choice)
{
    PipelineDevice &parts = *self.parts;
    QSignalSpy ready(&parts.coordinator, &LaunchCoordinator::gameReady);
    QSignalSpy failed(&parts.coordinator, &LaunchCoordinator::failed);
    const QMetaObject::Connection answer = QObject::connect(
        &parts.coordinator, &LaunchCoordinator::saveConflict, &parts.coordinator,
        [&parts, &choice, this] {
            note(u"   conflict, answered"_s);
            ++m_conflicts;
            QTimer::singleShot(0, &parts.coordinator, [&parts, useRemote = choice.useRemote] {
                parts.coordinator.resolveSaveConflict(useRemote);
            });
        });
    const bool started =
        parts.coordinator.launch(romId)
        && QTest::qWaitFor([&] { return !ready.isEmpty() || !failed.isEmpty(); }, 30000)
        && !ready.isEmpty();
    QObject::disconnect(answer);
    if (!started) {
        note(u"   the launch failed: %1"_s.arg(
            failed.isEmpty() ? u"stuck"_s : failed.first().value(1).toString()));
        ++m_failedLaunches;
        parts.coordinator.reset();
        waitQuiet(self);
    }
    return started;
}

void History::endSession(Device &self, const Draw &choice, Death death)
{
    PipelineDevice &parts = *self.parts;
    if (death == Death::DuringUpload) {
        int seen = 0;
        bool died = false;
        const QMetaObject::Connection watch =
            QObject::connect(&m_server, &RommStandIn::requestReceived, &m_server, [&] {
                if (++seen == choice.deathAtRequest && !died) {
                    died = true;
                    note(u"   dies while %1 %2 is at the server"_s.arg(
                        QString::fromLatin1(m_server.requests().last().method),
                        m_server.requests().last().path));
                    // Only discarded here: the server must not wait on a device that starts.
                    discardAsKilled(self);
                }
            });
        parts.coordinator.endSession();
        if (!QTest::qWaitFor(
                [&] { return died || parts.client.findChildren<RommRequest *>().isEmpty(); },
                30000))
            note(u"   the upload is stuck"_s);
        QObject::disconnect(watch);
        if (died)
            return revive(self);
        note(u"   the upload ended before the death"_s);
    } else {
        parts.coordinator.endSession();
    }
    waitQuiet(self);
}

void History::playInProcess(int index, const Draw &choice, Death death)
{
    Device &self = device(index);
    activate(self);
    PipelineDevice &parts = *self.parts;
    const QString stamp = u"s%1d%2"_s.arg(m_step).arg(index);
    qputenv("JOURNAL_CORE_STAMP", stamp.toLatin1());
    self.current.clear();

    if (!launch(self, m_romId, choice))
        return;
    if (!QTest::qWaitFor([&] { return parts.sram.readSram().contains(stamp.toLatin1()); }, 10000))
        note(u"   the game never wrote its journal"_s);
    if (choice.autosave || death == Death::AfterAutosave)
        parts.sram.flush();
    if (death == Death::AfterAutosave) {
        discardAsKilled(self);
        return revive(self);
    }
    if (choice.restartGame)
        restartTheGame(parts, stamp);
    endSession(self, choice, death);
}

void History::restartTheGame(PipelineDevice &parts, const QString &stamp)
{
    note(u"   the host restarts the game by unload and load"_s);
    ++m_restarts;
    const QByteArray again = stamp.toLatin1() + 'r';
    qputenv("JOURNAL_CORE_STAMP", again);
    parts.view->unloadGame();
    if (!parts.view->loadGame()) {
        note(u"   the game did not load again"_s);
        return;
    }
    if (!QTest::qWaitFor([&] { return parts.sram.readSram().contains(again); }, 10000))
        note(u"   the restarted game never wrote its journal"_s);
    // The restarted game's autosave.
    parts.sram.flush();
}

void History::leaveUnownedLiveCards(const Draw &choice)
{
    const QString system = PlatformHelper().getSystemDirectory();
    const QString live = Armsx2Layout::liveCardDirFor(system);
    const QString marker = Armsx2Layout::ownerMarkerPathFor(system);
    ++m_unownedCards;
    if (!QFileInfo::exists(live + u"/Mcd001.ps2"_s)) {
        // Cards the player copied in by hand, or another program left: a save like any other.
        const QByteArray card = "unowned s" + QByteArray::number(m_step) + "\n";
        writeFile(live + u"/Mcd001.ps2"_s, card);
        writeFile(live + u"/Mcd002.ps2"_s, card);
        m_flushes.insert(sha1OfBytes(card),
                         {QString(), u"step %1 (unowned live cards)"_s.arg(m_step), false, {}});
        note(u"   cards that no marker names are live"_s);
    } else {
        note(u"   the live cards' marker is gone"_s);
    }
    QFile::remove(marker);
    if (choice.liveCards == 2) {
        // A folder where the marker belongs: it exists, and cannot be read.
        QDir().mkpath(marker);
        note(u"   the marker cannot be read"_s);
    }
}

void History::playToADurableWrite(int index, const Draw &choice)
{
    Device &self = device(index);
    activate(self);
    const bool cards = choice.cards;
    const QString stamp = u"s%1d%2"_s.arg(m_step).arg(index);
    const QStringList whole = m_durableWrites.value(cards);
    const qsizetype point = whole.isEmpty() ? 0 : 1 + qsizetype(choice.writePoint % whole.size());
    note(u"%1: device %2 plays %3 in a real process%4%5, answers a conflict with the %6 save"_s.arg(
        QString::number(m_step), QString::number(index),
        cards ? u"the PS2 game"_s : u"the battery-save game"_s,
        point ? u", dies before durable write %1 of %2"_s.arg(point).arg(whole.size())
              : u", logs its durable writes"_s,
        choice.restartGame && !cards ? u", restarts the game"_s : u""_s,
        choice.useRemote ? u"cloud"_s : u"local"_s));
    if (cards && choice.liveCards)
        leaveUnownedLiveCards(choice);
    const QString bundle =
        PlatformHelper().getSavesDirectory() + u"/ps2/%1.zip"_s.arg(QString::number(m_cardsRomId));
    const QString bundleBefore = sha1Of(bundle);
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString cacheFolder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    stop(self);
    self.current.clear();
    if (cards)
        ++m_cardSessions;

    const QString log = m_folder.filePath(u"writes-%1.log"_s.arg(m_step));
    QFile::remove(log);
    QProcess player;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, self.root);
    environment.insert(u"XDG_DATA_HOME"_s, self.root + u"/data"_s);
    environment.insert(u"XDG_CACHE_HOME"_s, self.root + u"/cache"_s);
    environment.insert(u"ZARVO_TEST_CORES"_s, self.root + u"/cores"_s);
    environment.insert(u"JOURNAL_CORE_STAMP"_s, stamp);
    environment.insert(u"CARD_CORE_STAMP"_s, stamp);
    environment.insert(u"ZARVO_TEST_CONFLICT"_s, choice.useRemote ? u"remote"_s : u"local"_s);
    if (choice.restartGame && !cards)
        environment.insert(u"ZARVO_TEST_RESTART"_s, u"1"_s);
    // The program's own folders: the graphics drivers' shader caches beside them are no saves.
    environment.insert(u"ZARVO_DURABLE_ROOTS"_s, u"%1:%2"_s.arg(dataFolder, cacheFolder));
    environment.insert(u"ZARVO_DURABLE_LOG"_s, log);
    if (point)
        environment.insert(u"ZARVO_DURABLE_KILL_AT"_s, QString::number(point));
    preloadDurableWrites(environment);
    player.setProcessEnvironment(environment);
    if (qEnvironmentVariableIsSet("ZARVO_SIM_LOG"))
        player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    else
        player.setStandardErrorFile(QProcess::nullDevice());

    bool done = false;
    std::optional<QByteArray> card;
    // What another game's start pulled is no concern of this one.
    std::optional<QByteArray> cloud =
        cards ? std::exchange(self.pulledCard, std::nullopt) : std::nullopt;
    QByteArray pending;
    const auto readWords = [&] {
        pending += player.readAllStandardOutput();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            const QStringList words = line.split(u' ');
            if (words.first() == "restored"_L1 && words.size() > 1) {
                self.current = words.at(1);
            } else if (words.first() == "flushed"_L1 && words.size() > 2) {
                recordFlush(self, words.at(1), u"step %1 (process)"_s.arg(m_step),
                            QByteArray::fromHex(words.at(2).toLatin1()));
            } else if (cards && words.first() == "pulled"_L1 && words.size() > 1) {
                cloud = QByteArray::fromHex(words.at(1).toLatin1());
            } else if (line == "unpack failed"_L1) {
                cloud.reset();
            } else if (cards && words.first() == "card"_L1 && words.size() > 1) {
                card = QByteArray::fromHex(words.at(1).toLatin1());
            } else if (line == "restarted"_L1) {
                note(u"   the host restarts the game by unload and load"_s);
                ++m_restarts;
            } else if (line == "done"_L1) {
                done = true;
            } else if (line.startsWith("failed"_L1)) {
                note(u"   the launch %1"_s.arg(line));
                ++m_failedLaunches;
                player.kill();
            }
        }
    };
    QObject::connect(&player, &QProcess::readyReadStandardOutput, &player, readWords);
    startProgram(player, QCoreApplication::applicationDirPath() + u"/LaunchPlayer"_s,
                 {u"session"_s, m_server.url().toString(), m_server.token(),
                  QString::number(cards ? m_cardsRomId : m_romId), u"-1"_s});
    if (!player.waitForStarted())
        note(u"   the player did not start"_s);
    if (!QTest::qWaitFor([&] { return player.state() == QProcess::NotRunning; }, 60000)) {
        note(u"   the player was stuck, and is killed"_s);
        player.kill();
        player.waitForFinished();
    }
    readWords();
    const QStringList logged = QString::fromUtf8(contentOf(log)).split(u'\n', Qt::SkipEmptyParts);
    if (done && player.exitStatus() == QProcess::NormalExit) {
        m_durableWrites.insert(cards, logged);
        note(u"   the session ended after %1 durable writes"_s.arg(logged.size()));
    } else if (point && logged.size() == point) {
        ++m_writeDeaths;
        ++m_kills;
        note(u"   killed before %1"_s.arg(logged.last()));
    }
    if (cards && !card) {
        // Killed before it said so, the game may still have written its card: live, or already
        // filed under the game.
        activate(self);
        const QString system = PlatformHelper().getSystemDirectory();
        for (const QString &folder : {Armsx2Layout::liveCardDirFor(system),
                                      Armsx2Layout::memcardDirFor(system, m_cardsRomId)}) {
            const QByteArray found = contentOf(folder + u"/Mcd001.ps2"_s);
            if (!card && found.endsWith(' ' + stamp.toLatin1() + '\n'))
                card = found;
        }
    }
    if (card) {
        const QByteArray &written = *card;
        const QByteArray parent = written.left(written.lastIndexOf('\n', written.size() - 2) + 1);
        if (cloud && parent != *cloud) {
            m_forks.append(u"  forked: the session at step %1 took the cloud bundle (here or at a "
                           "start that died), yet went on from another card"_s.arg(m_step));
        }
        self.current = parent.isEmpty() ? QString() : sha1OfBytes(parent);
        recordFlush(self, sha1OfBytes(written), u"step %1 (cards, process)"_s.arg(m_step));
    } else if (cards) {
        self.pulledCard = cloud;
    }
    start(self);
    if (cards) {
        // A pulled bundle that landed before the death: the next session goes on from its card.
        const QString now = sha1Of(bundle);
        const bool pulled =
            !card && !self.pulledCard && now != bundleBefore
            && std::ranges::any_of(m_server.saves(), [&](const RommStandIn::Save &save) {
                   return sha1OfBytes(save.data) == now;
               });
        if (pulled)
            self.pulledCard = firstCardIn(bundle);
        const QString marker =
            Armsx2Layout::ownerMarkerPathFor(PlatformHelper().getSystemDirectory());
        if (QFileInfo(marker).isDir())
            QDir(marker).removeRecursively();
    }
}

QByteArray History::firstCardIn(const QString &bundle)
{
    const QTemporaryDir dir;
    if (!ArchiveExtractor::extractAll(bundle, dir.path()).ok)
        return {};
    return contentOf(dir.filePath(u"Mcd001.ps2"_s));
}

void History::playCards(int index, const Draw &choice, Death death)
{
    Device &self = device(index);
    activate(self);
    PipelineDevice &parts = *self.parts;
    const QString stamp = u"s%1d%2"_s.arg(m_step).arg(index);
    const bool fullAtStaging = choice.cardFault == 1;
    const bool fullAtStart = choice.cardFault == 2;
    const bool fullAtEnd = choice.cardFault == 3 && death == Death::None;
    note(u"%1: device %2 plays the PS2 game%3%4, answers a conflict with the %5 save"_s.arg(
        QString::number(m_step), QString::number(index),
        death == Death::AfterAutosave ? u", dies before its cards are reclaimed"_s
        : death == Death::DuringUpload
            ? u", dies at request %1 after the session"_s.arg(choice.deathAtRequest)
            : u""_s,
        fullAtStaging ? u", the disk fills as its cards are staged"_s
        : fullAtStart ? u", the disk is full as it starts"_s
        : fullAtEnd   ? u", the disk is full as it ends"_s
                      : u""_s,
        choice.useRemote ? u"cloud"_s : u"local"_s));
    qputenv("CARD_CORE_STAMP", stamp.toLatin1());
    ++m_cardSessions;
    if (choice.liveCards)
        leaveUnownedLiveCards(choice);

    // What the pull took from the cloud, read as it lands: another device may upload meanwhile.
    const QString bundle =
        PlatformHelper().getSavesDirectory() + u"/ps2/%1.zip"_s.arg(QString::number(m_cardsRomId));
    std::optional<QByteArray> cloud;
    const QMetaObject::Connection watchPull =
        QObject::connect(&parts.sync, &SaveSync::pullFinished, &parts.sync,
                         [&cloud, &bundle](SaveSync::Resolution resolution, const QString &) {
                             if (resolution == SaveSync::UseRemote)
                                 cloud = firstCardIn(bundle);
                         });
    // A bundle that could not be unpacked leaves the device's cards as they were.
    const QMetaObject::Connection watchRestore =
        QObject::connect(&parts.coordinator, &LaunchCoordinator::warning, &parts.coordinator,
                         [&cloud](const QString &message) {
                             if (message.startsWith("The cloud save could not be unpacked"_L1))
                                 cloud.reset();
                         });
    bool started = false;
    {
        std::optional<FullDisk> full;
        if (fullAtStart)
            full.emplace(0);
        // After the pull, as the cards go in front of the core: the start fails with the pulled
        // cards in the game's folder, as a kill at that moment would leave them.
        const QMetaObject::Connection watchStaging = QObject::connect(
            &parts.coordinator, &LaunchCoordinator::stateChanged, &parts.coordinator, [&] {
                if (fullAtStaging && !full
                    && parts.coordinator.state() == LaunchCoordinator::StartingCore)
                    full.emplace(0);
            });
        started = launch(self, m_cardsRomId, choice);
        QObject::disconnect(watchStaging);
    }
    QObject::disconnect(watchPull);
    QObject::disconnect(watchRestore);
    // The player puts right what kept the start from reading the marker.
    const QString marker = Armsx2Layout::ownerMarkerPathFor(PlatformHelper().getSystemDirectory());
    if (QFileInfo(marker).isDir())
        QDir(marker).removeRecursively();
    if (cloud)
        self.pulledCard = cloud;
    if (!started)
        return;
    cloud = std::exchange(self.pulledCard, std::nullopt);

    const QString card =
        Armsx2Layout::liveCardDirFor(PlatformHelper().getSystemDirectory()) + u"/Mcd001.ps2"_s;
    const QByteArray written = contentOf(card);
    if (!written.endsWith(' ' + stamp.toLatin1() + '\n')) {
        note(u"   the game never wrote its card"_s);
    } else {
        const QByteArray parent = written.left(written.lastIndexOf('\n', written.size() - 2) + 1);
        if (cloud && parent != *cloud) {
            m_forks.append(u"  forked: the session at step %1 took the cloud bundle (here or at a "
                           "start that failed), yet went on from another card"_s.arg(m_step));
        }
        self.current = parent.isEmpty() ? QString() : sha1OfBytes(parent);
        recordFlush(self, sha1OfBytes(written), u"step %1 (cards)"_s.arg(m_step));
    }
    if (death == Death::AfterAutosave) {
        discardAsKilled(self);
        return revive(self);
    }
    std::optional<FullDisk> full;
    if (fullAtEnd)
        full.emplace(0);
    endSession(self, choice, death);
}

void History::playAndKillProcess(int index, const Draw &choice, Death death)
{
    Device &self = device(index);
    stop(self);
    const QString stamp = u"s%1d%2"_s.arg(m_step).arg(index);
    self.current.clear();

    QProcess player;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, self.root);
    environment.insert(u"XDG_DATA_HOME"_s, self.root + u"/data"_s);
    environment.insert(u"XDG_CACHE_HOME"_s, self.root + u"/cache"_s);
    environment.insert(u"ZARVO_TEST_CORES"_s, self.root + u"/cores"_s);
    environment.insert(u"JOURNAL_CORE_STAMP"_s, stamp);
    environment.insert(u"ZARVO_TEST_CONFLICT"_s, choice.useRemote ? u"remote"_s : u"local"_s);
    player.setProcessEnvironment(environment);
    if (qEnvironmentVariableIsSet("ZARVO_SIM_LOG"))
        player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    else
        player.setStandardErrorFile(QProcess::nullDevice());

    bool uploading = false;
    QByteArray pending;
    const auto readWords = [&] {
        pending += player.readAllStandardOutput();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            if (line.startsWith("restored "_L1))
                self.current = line.mid(9);
            else if (line.startsWith("flushed "_L1))
                recordFlush(self, line.section(u' ', 1, 1), u"step %1 (process)"_s.arg(m_step),
                            QByteArray::fromHex(line.section(u' ', 2, 2).toLatin1()));
            else if (line == "uploading"_L1)
                uploading = true;
            else if ((line == "autosaved"_L1 && death == Death::AfterAutosave)
                     || line.startsWith("failed"_L1))
                player.kill();
        }
    };
    QObject::connect(&player, &QProcess::readyReadStandardOutput, &player, readWords);
    // The upload is killed while its request is at the server, which then answers no one.
    const QMetaObject::Connection watch =
        QObject::connect(&m_server, &RommStandIn::requestReceived, &m_server, [&] {
            const RommStandIn::Request &request = m_server.requests().last();
            if (uploading && request.method == "POST" && request.path == "/api/saves"_L1) {
                note(u"   killed while the upload is at the server"_s);
                player.kill();
            }
        });
    startProgram(player, QCoreApplication::applicationDirPath() + u"/LaunchPlayer"_s,
                 {death == Death::AfterAutosave ? u"autosave"_s : u"upload"_s,
                  m_server.url().toString(), m_server.token(), QString::number(m_romId), u"-1"_s});
    if (!player.waitForStarted())
        note(u"   the player did not start"_s);
    // An upload that never reaches the server (held, refused, or offline) is killed a little later.
    QTimer late;
    late.setSingleShot(true);
    QObject::connect(&late, &QTimer::timeout, &player, [&] {
        note(u"   killed after the session, with no upload at the server"_s);
        player.kill();
    });
    const bool ended = QTest::qWaitFor(
        [&] {
            if (uploading && !late.isActive() && player.state() == QProcess::Running)
                late.start(3000);
            return player.state() == QProcess::NotRunning;
        },
        60000);
    if (!ended) {
        note(u"   the player was stuck, and is killed"_s);
        player.kill();
        player.waitForFinished();
    }
    readWords();
    QObject::disconnect(watch);
    ++m_kills;
    start(self);
}

void History::goOffline()
{
    note(u"%1: the server goes away"_s.arg(m_step));
    m_server.close();
    m_online = false;
    for (Device &each : m_devices)
        each.parts->reachability.reportUnreachable();
}

void History::comeBack()
{
    note(u"%1: the server comes back"_s.arg(m_step));
    m_server.listen(m_server.port());
    m_online = true;
    for (Device &each : m_devices) {
        activate(each);
        each.parts->reachability.reportReachable();
        each.parts->sync.retryPendingPushes();
        waitQuiet(each);
    }
}

void History::failRequests(const Draw &choice)
{
    struct Kind
    {
        const char *name;
        RommStandIn::Fault fault;
    };
    const Kind kinds[] = {
        {"the save list answers 500",
         {.pathPrefix = u"/api/saves"_s, .method = "GET", .status = 500}},
        {"uploads answer 500", {.pathPrefix = u"/api/saves"_s, .method = "POST", .status = 500}},
        {"uploads are stored, but the answer is cut",
         {.pathPrefix = u"/api/saves"_s, .method = "POST", .cutAfter = 0}},
        {"save downloads are cut",
         {.pathPrefix = u"/api/saves/"_s, .method = "GET", .cutAfter = 10}},
        {"game lookups answer 502", {.pathPrefix = u"/api/roms"_s, .status = 502}},
        {"the save list is a sign-in page", {.pathPrefix = u"/api/saves"_s, .html = true}},
    };
    RommStandIn::Fault fault = kinds[choice.fault].fault;
    fault.times = choice.faultTimes;
    note(u"%1: %2, %3 time(s)"_s.arg(QString::number(m_step),
                                     QString::fromLatin1(kinds[choice.fault].name),
                                     QString::number(choice.faultTimes)));
    m_server.addFault(fault);
}

void History::restart(int index)
{
    note(u"%1: device %2 quits and starts again"_s.arg(m_step).arg(index));
    stop(device(index));
    start(device(index));
}

QString History::lostSaves() const
{
    QSet<QString> present;
    // A bundle holds its cards: they count as present too.
    const QTemporaryDir unpacked;
    int bundles = 0;
    const auto insertMembers = [&](const QString &zip) {
        const QString into = unpacked.filePath(QString::number(++bundles));
        const auto result = ArchiveExtractor::extractAll(zip, into);
        for (const QString &member : result.files)
            present.insert(sha1Of(into + u'/' + member));
    };
    for (const RommStandIn::Save &save : m_server.saves()) {
        present.insert(sha1OfBytes(save.data));
        if (save.data.startsWith("PK\x03\x04")) {
            const QString zip = unpacked.filePath(u"server-%1.zip"_s.arg(++bundles));
            writeFile(zip, save.data);
            insertMembers(zip);
        }
    }
    for (const Device &each : m_devices) {
        QDirIterator it(each.root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (file.endsWith(".tmp"_L1))
                continue;
            present.insert(sha1Of(file));
            QFile head(file);
            if (head.open(QIODevice::ReadOnly) && head.read(4) == "PK\x03\x04")
                insertMembers(file);
        }
    }
    QStringList lost;
    for (auto it = m_flushes.cbegin(); it != m_flushes.cend(); ++it) {
        if (!it->continued && !present.contains(it.key()))
            lost.append(u"  lost: the save flushed at %1 (%2)"_s.arg(it->where, it.key()));
    }
    lost.append(m_forks);
    if (lost.isEmpty())
        return {};
    return u"%1\n%2"_s.arg(m_log.join(u'\n'), lost.join(u'\n'));
}

} // namespace

class SaveSimulationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void noFlushedSaveIsLost();
};

void SaveSimulationTest::initTestCase()
{
    // The names the player process uses, so that both find the same folders.
    QCoreApplication::setOrganizationName(u"ZarvoTest"_s);
    QCoreApplication::setApplicationName(u"LaunchJourney"_s);
    QVERIFY(QFileInfo::exists(testCorePath(u"journal"_s)));
}

void SaveSimulationTest::noFlushedSaveIsLost()
{
    const quint64 first = qEnvironmentVariableIsSet("ZARVO_SIM_SEED")
                            ? qEnvironmentVariable("ZARVO_SIM_SEED").toULongLong()
                            : quint64(QDateTime::currentMSecsSinceEpoch());
    const int histories = intFromEnvironment("ZARVO_SIM_HISTORIES", 3);
    const int steps = intFromEnvironment("ZARVO_SIM_STEPS", 10);
    const double processShare = qEnvironmentVariableIsSet("ZARVO_SIM_PROCESS")
                                  ? qEnvironmentVariable("ZARVO_SIM_PROCESS").toDouble()
                                  : 0.5;
    std::printf("%d histories of %d steps from seed %llu; replay one with ZARVO_SIM_SEED=<seed> "
                "ZARVO_SIM_HISTORIES=1\n",
                histories, steps, static_cast<unsigned long long>(first));
    QStringList failures;
    for (int i = 0; i < histories; ++i) {
        const quint64 seed = first + quint64(i);
        History history(seed, steps, processShare);
        const QString lost = history.run();
        std::printf("%s\n", qPrintable(history.summary()));
        if (qEnvironmentVariableIsSet("ZARVO_SIM_LOG"))
            std::printf("%s\n", qPrintable(history.log().join(u'\n')));
        std::fflush(stdout);
        if (!lost.isEmpty()) {
            failures.append(u"history with seed %1:\n%2"_s.arg(seed).arg(lost));
            // Printed whole: the test's own report cuts long messages and stops after many lines.
            std::printf("%s\n", qPrintable(failures.last()));
        }
        if ((i + 1) % 10 == 0 || i + 1 == histories)
            std::printf("%d histories, %lld with a lost save\n", i + 1,
                        static_cast<long long>(failures.size()));
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u"\n\n"_s)));
}

QTEST_MAIN(SaveSimulationTest)
#include "SaveSimulationTest.moc"
