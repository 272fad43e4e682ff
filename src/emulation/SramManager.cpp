#include "emulation/SramManager.h"

#include "emulation/GameView.h"
#include "support/Files.h"
#include "support/LogCategories.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <cstring>
#include <optional>

using namespace Qt::StringLiterals;

namespace Zarvo {

struct SramManager::Private
{
    QPointer<GameView> gameView;
    QString sramPath;
    QTimer autosaveTimer;
    int autosaveSeconds = 15;
    QByteArray lastWrittenHash;
    // A save on the disk that is not in the core's RAM: writing the RAM would replace the player's
    // save with a blank one, so until a restore succeeds or the path changes the session's save
    // goes to a file of its own beside it, which nothing syncs.
    bool unrestoredSave = false;
    QString asidePath;
    // The load of the game the last restore went into; none until a restore since the path was
    // set, which keeps the writes of a host that never restores as they were.
    QPointer<GameView> restoredView;
    std::optional<quint64> restoredLoad;
};

SramManager::SramManager(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->autosaveTimer.setInterval(15000);
    connect(&d->autosaveTimer, &QTimer::timeout, this, [this] {
        // The RAM now belongs to another load, which no restore put the save into.
        if (lostItsGame())
            return d->autosaveTimer.stop();
        flush(false);
    });
}

SramManager::~SramManager() = default;

GameView *SramManager::gameView() const
{
    return d->gameView;
}

void SramManager::setGameView(GameView *view)
{
    if (view == d->gameView.data())
        return;
    d->gameView = view;
    // Guarded, though a handler should delete the manager with deleteLater().
    const QPointer<SramManager> alive(this);
    emit gameViewChanged();
    if (alive)
        emit supportChanged();
}

QString SramManager::sramPath() const
{
    return d->sramPath;
}

void SramManager::setSramPath(const QString &path)
{
    if (path == d->sramPath)
        return;
    d->sramPath = path;
    d->lastWrittenHash.clear();
    d->unrestoredSave = false;
    d->asidePath.clear();
    d->restoredLoad.reset();
    emit sramPathChanged();
}

int SramManager::autosaveIntervalSeconds() const
{
    return d->autosaveSeconds;
}

void SramManager::setAutosaveIntervalSeconds(int seconds)
{
    const int stored = qMax(seconds, 0);
    if (stored == d->autosaveSeconds)
        return;
    d->autosaveSeconds = stored;
    if (stored > 0) {
        d->autosaveTimer.setInterval(stored * 1000);
    } else {
        d->autosaveTimer.setInterval(1000);
        d->autosaveTimer.stop();
    }
    emit autosaveIntervalChanged();
}

qint64 SramManager::rawSramSize() const
{
    GameView *view = d->gameView;
    return view ? qint64(view->coreMemory(RETRO_MEMORY_SAVE_RAM).size) : 0;
}

void *SramManager::rawSramData() const
{
    GameView *view = d->gameView;
    return view ? view->coreMemory(RETRO_MEMORY_SAVE_RAM).data : nullptr;
}

qlonglong SramManager::sramSize() const
{
    return rawSramSize();
}

bool SramManager::isSupportedByCore() const
{
    return sramSize() > 0;
}

QByteArray SramManager::readSram() const
{
    const qint64 size = sramSize();
    const void *data = rawSramData();
    if (size <= 0 || !data)
        return {};
    return QByteArray(static_cast<const char *>(data), size);
}

QString SramManager::lastWrittenHash() const
{
    return QString::fromLatin1(d->lastWrittenHash.toHex());
}

bool SramManager::lostItsGame() const
{
    if (!d->restoredLoad)
        return false;
    GameView *view = d->gameView;
    return !view || view != d->restoredView.data() || view->gameLoadNumber() != *d->restoredLoad;
}

bool SramManager::fail(const QString &message)
{
    emit errorOccurred(message);
    return false;
}

bool SramManager::restore()
{
    const bool fileExists = !d->sramPath.isEmpty() && QFileInfo::exists(d->sramPath);
    // Until this restore succeeds, the save on the disk is not in the RAM.
    d->unrestoredSave = fileExists;
    d->asidePath.clear();
    d->lastWrittenHash.clear();
    d->restoredView = d->gameView;
    d->restoredLoad = d->gameView ? d->gameView->gameLoadNumber() : 0;
    if (!d->gameView)
        return fail(tr("There is no game view, so there is no game to restore the save into."));
    if (d->sramPath.isEmpty() || sramSize() <= 0 || !fileExists)
        return false;

    const qint64 size = sramSize();
    QFile file(d->sramPath);
    if (!file.open(QIODevice::ReadOnly))
        return fail(tr("Could not read the save file: %1").arg(file.errorString()));
    // The core keeps only its save memory's length, and a save from elsewhere may be of any size.
    const qint64 onDisk = file.size();
    const QByteArray bytes = file.read(size);
    if (file.error() != QFileDevice::NoError)
        return fail(tr("Could not read the save file: %1").arg(file.errorString()));
    file.close();

    auto *ram = static_cast<char *>(rawSramData());
    if (!ram)
        return fail(tr("The core did not expose its save memory."));

    if (onDisk != size) {
        qCWarning(zarvoEmulation) << "SramManager: save size mismatch for" << d->sramPath
                                  << "- file has" << onDisk << "bytes, core expects" << size
                                  << "; the save may have come from a different emulator";
    }
    const qint64 copied = qMin<qint64>(bytes.size(), size);
    std::memcpy(ram, bytes.constData(), size_t(copied));
    if (copied < size)
        std::memset(ram + copied, 0, size_t(size - copied));

    d->lastWrittenHash = QCryptographicHash::hash(readSram(), QCryptographicHash::Sha1);
    d->unrestoredSave = false;
    qCInfo(zarvoEmulation) << "SramManager: restored" << copied << "bytes from" << d->sramPath;
    emit restored(d->sramPath, copied);
    return true;
}

bool SramManager::flush(bool force)
{
    if (!d->gameView)
        return fail(tr("There is no game view, so there is no save to write."));
    if (d->sramPath.isEmpty() || sramSize() <= 0)
        return false;
    const QByteArray data = readSram();
    if (data.isEmpty()) {
        qCWarning(zarvoEmulation) << "SramManager: core reports" << sramSize()
                                  << "bytes of save RAM but returned no pointer; save not written";
        return false;
    }

    const QByteArray hash = QCryptographicHash::hash(data, QCryptographicHash::Sha1);
    if (!force && hash == d->lastWrittenHash)
        return false;

    const bool aside = d->unrestoredSave || lostItsGame();
    const bool firstAside = aside && d->asidePath.isEmpty();
    if (firstAside) {
        d->asidePath =
            d->sramPath + ".unrestored-"_L1 + QString::number(QDateTime::currentMSecsSinceEpoch());
    }
    const QString target = aside ? d->asidePath : d->sramPath;
    QString error;
    if (!replaceFile(target, data, &error))
        return fail(tr("Could not write the save file: %1").arg(error));

    d->lastWrittenHash = hash;
    qCInfo(zarvoEmulation) << "SramManager: wrote" << data.size() << "bytes to" << target;
    // A host may give up on the session, and delete the manager, on hearing of the error.
    const QPointer<SramManager> alive(this);
    if (firstAside && d->unrestoredSave) {
        emit errorOccurred(tr("The save file %1 could not be restored, so it is kept as it is. "
                              "This session's progress is saved in %2 and is not uploaded.")
                               .arg(d->sramPath, target));
    } else if (firstAside) {
        emit errorOccurred(tr("The game was loaded again without a restore of its save, so %1 "
                              "is kept as it is. The progress since is saved in %2 and is not "
                              "uploaded.")
                               .arg(d->sramPath, target));
    }
    if (alive)
        emit flushed(target, data.size());
    return true;
}

void SramManager::beginSession()
{
    const QPointer<SramManager> alive(this);
    emit supportChanged();
    if (!alive)
        return;
    if (!isSupportedByCore()) {
        qCInfo(zarvoEmulation)
            << "SramManager: core exposes no battery save RAM; nothing to persist";
        return;
    }
    if (d->autosaveSeconds > 0)
        d->autosaveTimer.start();
}

bool SramManager::endSession()
{
    d->autosaveTimer.stop();
    return flush(true);
}

} // namespace Zarvo
