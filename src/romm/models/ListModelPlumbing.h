#pragma once

#include "romm/models/CoverCache.h"

#include <QPointer>
#include <QString>
#include <QVariantMap>

class QAbstractListModel;
class QObject;
class QTimer;

namespace Zarvo {

class LocalLibrary;
class RommClient;
class RommSession;
struct RommRom;

// The roles every list of games begins with, numbered from Qt::UserRole + 1 in this order; each
// model's own Roles enum repeats them and adds its own after them.
enum class GameRole {
    RomId = Qt::UserRole + 1,
    Name,
    PlatformName,
    PlatformSlug,
    CoverFile,
    Downloaded,
};

// The names QML reads the game roles by.
QHash<int, QByteArray> gameRoleNames();

// `rom`'s value for one of the game roles, its cover as `origin` keeps it; empty for another role.
QVariant gameRoleData(const RommRom &rom, int role, CoverCache *covers, const LocalLibrary *library,
                      CoverCache::Origin origin = CoverCache::Origin::Server);

// The row of the game `romId` in `rows`, or -1.
int rowOfRom(const QList<RommRom> &rows, qint64 romId);

// Drops `model`'s hold on the old cache and keeps `cache` in `current`, whose covers that arrive
// later mark the cover of their game's row changed. False when `cache` is already followed.
bool followCovers(QAbstractListModel *model, QPointer<CoverCache> &current, CoverCache *cache,
                  const QList<RommRom> &rows);

// The name a game is listed under: its title, else its file name without the extension.
QString shownName(const RommRom &rom);

// Every role of one row keyed by its role name, so QML can read a row
// without a delegate; empty for a row out of range.
QVariantMap rowAsMap(const QAbstractListModel &model, int row);

// Drops `receiver`'s hold on the old client and session, keeps `client` in
// `current`, and follows its session: a replaced session, or a change of the
// session's address or sign-in, starts `refresh`.
void followClient(QObject *receiver, QPointer<RommClient> &current, QPointer<RommSession> &session,
                  RommClient *client, QTimer &refresh);

// Lets go of the session `receiver` followed and takes the client's current
// one, whose address and sign-in changes start `refresh`.
void followSession(QObject *receiver, QPointer<RommSession> &session, RommClient *client,
                   QTimer &refresh);

} // namespace Zarvo
