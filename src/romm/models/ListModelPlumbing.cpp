/*
 * Shared parts for the models that list games. One group answers the common game roles from a
 * record, the cover cache and the local library; the other keeps a model connected to the current
 * client, session and cache, dropping the old connections before it makes new ones. The functions
 * own nothing: the pointers and row lists they are given belong to the caller and are read again
 * when a signal arrives.
 */
#include "romm/models/ListModelPlumbing.h"

#include "romm/client/RommClient.h"
#include "romm/client/RommRecords.h"
#include "romm/content/LocalLibrary.h"

#include <QAbstractListModel>
#include <QTimer>

namespace Zarvo {

QVariantMap rowAsMap(const QAbstractListModel &model, int row)
{
    QVariantMap map;
    if (row < 0 || row >= model.rowCount())
        return map;
    const QHash<int, QByteArray> roles = model.roleNames();
    const QModelIndex index = model.index(row);
    // Every role is really read, so for a model that answers through gameRoleData() this also asks
    // the cache for the cover.
    for (auto it = roles.cbegin(); it != roles.cend(); ++it)
        map.insert(QString::fromUtf8(it.value()), model.data(index, it.key()));
    return map;
}

namespace {

// The session's connections run in the refresh timer's context as well as the receiver's: both
// are let go, or an old session would go on starting the refresh.
void letGoOfSession(QObject *receiver, QPointer<RommSession> &session, QTimer &refresh)
{
    if (session) {
        QObject::disconnect(session, nullptr, receiver, nullptr);
        QObject::disconnect(session, nullptr, &refresh, nullptr);
    }
    session = nullptr;
}

} // namespace

void followClient(QObject *receiver, QPointer<RommClient> &current, QPointer<RommSession> &session,
                  RommClient *client, QTimer &refresh)
{
    // Drops all connections from this client to `receiver`, including those the receiver made
    // itself, so it must make its own after this call.
    if (current)
        QObject::disconnect(current, nullptr, receiver, nullptr);
    letGoOfSession(receiver, session, refresh);
    current = client;
    if (!client)
        return;
    // A replaced session is let go, and the new one's server is asked.
    QObject::connect(client, &RommClient::sessionChanged, receiver,
                     [receiver, &session, &current, &refresh] {
                         // `session`, `current` and `refresh` are captured by reference and must
                         // live as long as the connection. `current` is read when the signal
                         // arrives.
                         followSession(receiver, session, current, refresh);
                         // Connecting to a new session starts nothing by itself, so the refresh is
                         // started here.
                         refresh.start();
                     });
    // The first refresh is left to the caller; this only connects.
    followSession(receiver, session, client, refresh);
}

void followSession(QObject *receiver, QPointer<RommSession> &session, RommClient *client,
                   QTimer &refresh)
{
    // Letting go first means a second call for the same session does not connect twice.
    letGoOfSession(receiver, session, refresh);
    session = client ? client->session() : nullptr;
    if (!session)
        return;
    // Restarting a running timer begins its interval anew, so an address and a sign-in change in
    // quick succession lead to one timeout on a single-shot timer.
    QObject::connect(session, &RommSession::baseUrlChanged, &refresh, qOverload<>(&QTimer::start));
    QObject::connect(session, &RommSession::authenticatedChanged, &refresh,
                     qOverload<>(&QTimer::start));
}

QHash<int, QByteArray> gameRoleNames()
{
    return {
        {int(GameRole::RomId), "romId"},
        {int(GameRole::Name), "name"},
        {int(GameRole::PlatformName), "platformName"},
        {int(GameRole::PlatformSlug), "platformSlug"},
        {int(GameRole::CoverFile), "coverFile"},
        {int(GameRole::Downloaded), "downloaded"},
    };
}

QVariant gameRoleData(const RommRom &rom, int role, CoverCache *covers, const LocalLibrary *library,
                      CoverCache::Origin origin)
{
    // The enum's underlying type is int, so casting a role that is not a GameRole is well defined;
    // it falls through to the empty value below.
    switch (GameRole(role)) {
    case GameRole::RomId:
        return qlonglong(rom.id);
    case GameRole::Name:
        return shownName(rom);
    case GameRole::PlatformName:
        return rom.platformName;
    case GameRole::PlatformSlug:
        return rom.platformSlug;
    case GameRole::CoverFile:
        // Without a cache the path is empty, and without a library the game counts as not
        // downloaded.
        return covers ? covers->coverFor(rom, origin) : QString();
    case GameRole::Downloaded:
        return library ? library->contains(rom.id) : false;
    }
    return {};
}

int rowOfRom(const QList<RommRom> &rows, qint64 romId)
{
    for (qsizetype row = 0; row < rows.size(); ++row) {
        if (rows[row].id == romId)
            return int(row);
    }
    return -1;
}

bool followCovers(QAbstractListModel *model, QPointer<CoverCache> &current, CoverCache *cache,
                  const QList<RommRom> &rows)
{
    if (current == cache)
        return false;
    if (current)
        QObject::disconnect(current, nullptr, model, nullptr);
    current = cache;
    if (cache) {
        // `rows` is captured by reference and must outlive the connection. The row is looked up on
        // arrival because the list may have changed since the cover was asked for; a game no
        // longer listed is passed over.
        QObject::connect(cache, &CoverCache::coverReady, model, [model, &rows](qlonglong key) {
            const int row = rowOfRom(rows, key);
            if (row >= 0)
                emit model->dataChanged(model->index(row, 0), model->index(row, 0),
                                        {int(GameRole::CoverFile)});
        });
    }
    // Rows already shown are not marked changed here; the result lets the caller do that.
    return true;
}

QString shownName(const RommRom &rom)
{
    return rom.name.isEmpty() ? rom.fsNameNoExt : rom.name;
}

} // namespace Zarvo
