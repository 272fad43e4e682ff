#include "romm/offline/OfflineRommRouter.h"

#include "romm/client/RommRecords.h"
#include "romm/content/LocalLibrary.h"
#include "support/LogCategories.h"
#include "support/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QPointer>
#include <QRegularExpression>
#include <QtDebug>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

using Response = OfflineRommRouter::Response;

const QString kJson = u"application/json"_s;
const QString kHtml = u"text/html; charset=utf-8"_s;

Response fixed(int status, QByteArrayView body)
{
    return {status, kJson, body.toByteArray(), {}};
}

Response readOnly()
{
    return fixed(405, R"({"detail":"Read-only offline library"})");
}

Response notFound()
{
    return fixed(404, R"({"detail":"Not found"})");
}

Response notAvailable()
{
    return fixed(503, R"({"detail":"Not available offline"})");
}

Response refusedPath()
{
    return fixed(400, R"({"detail":"Bad path"})");
}

Response json(const QJsonDocument &document)
{
    return {200, kJson, document.toJson(QJsonDocument::Compact), {}};
}

QString contentTypeFor(const QString &path)
{
    static const QHash<QString, QString> byExtension{
        {u"js"_s, u"text/javascript"_s},
        {u"mjs"_s, u"text/javascript"_s},
        {u"css"_s, u"text/css"_s},
        {u"html"_s, kHtml},
        {u"json"_s, kJson},
        {u"svg"_s, u"image/svg+xml"_s},
        {u"png"_s, u"image/png"_s},
        {u"jpg"_s, u"image/jpeg"_s},
        {u"jpeg"_s, u"image/jpeg"_s},
        {u"webp"_s, u"image/webp"_s},
        {u"ico"_s, u"image/x-icon"_s},
        {u"woff2"_s, u"font/woff2"_s},
        {u"woff"_s, u"font/woff"_s},
        {u"ttf"_s, u"font/ttf"_s},
    };
    const auto known = byExtension.constFind(QFileInfo(path).suffix().toLower());
    if (known != byExtension.constEnd())
        return *known;
    const QString name = QMimeDatabase().mimeTypeForFile(path).name();
    return name.isEmpty() ? u"application/octet-stream"_s : name;
}

/// The on-device platform's icon is the library's own: no server has it to copy or to give.
Response devicePlatformIcon(const QString &path)
{
    if (!OfflineRommRouter::isDevicePlatformIconPath(path))
        return {404, {}, {}, {}, {}};
    QFile icon(u":/zarvo/offline/zarvo-local.svg"_s);
    if (!icon.open(QIODevice::ReadOnly))
        return {404, {}, {}, {}, {}};
    return {200, u"image/svg+xml"_s, icon.readAll(), {}, {}};
}

Response serveFile(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || info.isDir())
        return notFound();
    return {200, contentTypeFor(path), {}, path};
}

QString resolveInside(const QString &root, const QString &relative)
{
    if (root.isEmpty())
        return {};
    if (!isSafeRelativePath(relative)) {
        qCWarning(zarvoRommOffline)
            << "OfflineRommRouter: refusing a path outside the snapshot" << relative;
        return {};
    }
    return QDir::cleanPath(QDir(root).absoluteFilePath(relative));
}

/// The text between the `index`-th and the next "/" (to the end when there is none).
QString segment(const QString &path, int index)
{
    return path.section(u'/', index, index);
}

qint64 idIn(const QString &path, int index, bool *valid = nullptr)
{
    return segment(path, index).toLongLong(valid);
}

QString stamp(const QString &value = {})
{
    return value.isEmpty() ? u"1970-01-01T00:00:00+00:00"_s : value;
}

QJsonObject falseFlags(std::initializer_list<const char *> names)
{
    QJsonObject object;
    for (const char *name : names)
        object.insert(QLatin1StringView(name), false);
    return object;
}

QJsonObject heartbeat()
{
    return {
        {u"SYSTEM"_s, QJsonObject{{u"VERSION"_s, u"offline"_s}, {u"SHOW_SETUP_WIZARD"_s, false}}},
        {u"METADATA_SOURCES"_s,
         falseFlags({"ANY_SOURCE_ENABLED", "IGDB_API_ENABLED", "SS_API_ENABLED", "MOBY_API_ENABLED",
                     "STEAMGRIDDB_API_ENABLED", "RA_API_ENABLED", "LAUNCHBOX_API_ENABLED",
                     "HASHEOUS_API_ENABLED", "PLAYMATCH_API_ENABLED", "TGDB_API_ENABLED",
                     "FLASHPOINT_API_ENABLED", "HLTB_API_ENABLED", "LIBRETRO_API_ENABLED"})},
        {u"FILESYSTEM"_s, QJsonObject{{u"FS_PLATFORMS"_s, QJsonArray()}}},
        {u"EMULATION"_s,
         QJsonObject{{u"DISABLE_EMULATOR_JS"_s, true}, {u"DISABLE_RUFFLE_RS"_s, true}}},
        {u"FRONTEND"_s, QJsonObject{{u"DISABLE_USERPASS_LOGIN"_s, true},
                                    {u"DISABLE_LOGS_VIEWER"_s, true},
                                    {u"YOUTUBE_BASE_URL"_s, u"https://www.youtube.com"_s}}},
        {u"OIDC"_s, QJsonObject{{u"ENABLED"_s, false},
                                {u"AUTOLOGIN"_s, false},
                                {u"PROVIDER"_s, QString()},
                                {u"RP_INITIATED_LOGOUT"_s, false}}},
        {u"TASKS"_s, QJsonObject{{u"ENABLE_SCHEDULED_RESCAN"_s, false},
                                 {u"ENABLE_SCHEDULED_UPDATE_SWITCH_TITLEDB"_s, false},
                                 {u"ENABLE_SCHEDULED_UPDATE_LAUNCHBOX_METADATA"_s, false},
                                 {u"ENABLE_SCHEDULED_CONVERT_IMAGES_TO_WEBP"_s, false},
                                 {u"SCHEDULED_RESCAN_CRON"_s, QString()},
                                 {u"SCHEDULED_UPDATE_SWITCH_TITLEDB_CRON"_s, QString()},
                                 {u"SCHEDULED_UPDATE_LAUNCHBOX_METADATA_CRON"_s, QString()},
                                 {u"SCHEDULED_CONVERT_IMAGES_TO_WEBP_CRON"_s, QString()}}},
    };
}

QJsonObject currentUser()
{
    const QJsonObject settings{
        {u"locale"_s, QString()},
        {u"theme"_s, u"dark"_s},
        {u"showStats"_s, true},
        {u"showRecentRoms"_s, true},
        {u"showContinuePlaying"_s, false},
        {u"showPlatforms"_s, true},
        {u"showCollections"_s, false},
        {u"showHomeWidgets"_s, false},
        {u"widgetRandomPick"_s, false},
        {u"widgetLibraryStats"_s, false},
        {u"libraryStatsMode"_s, u"compact"_s},
        {u"widgetOrder"_s, QString()},
        {u"platformsGroupBy"_s, QJsonValue::Null},
        {u"groupRoms"_s, true},
        {u"showSiblings"_s, true},
        {u"showRegions"_s, true},
        {u"showLanguages"_s, true},
        {u"showStatus"_s, true},
        {u"showActionBar"_s, true},
        {u"showGameTitle"_s, true},
        {u"enable3DEffect"_s, false},
        {u"disableAnimations"_s, false},
        {u"enableExperimentalCache"_s, false},
        {u"boxartStyle"_s, u"cover_path"_s},
        {u"showVirtualCollections"_s, false},
        {u"virtualCollectionType"_s, u"collection"_s},
    };
    return {
        {u"id"_s, 1},
        {u"username"_s, u"offline"_s},
        {u"email"_s, QJsonValue::Null},
        {u"enabled"_s, true},
        {u"role"_s, u"admin"_s},
        {u"avatar_path"_s, QString()},
        {u"created_at"_s, stamp()},
        {u"updated_at"_s, stamp()},
        {u"last_login"_s, QJsonValue::Null},
        {u"last_active"_s, QJsonValue::Null},
        {u"current_device_id"_s, QJsonValue::Null},
        {u"permission_group_id"_s, QJsonValue::Null},
        {u"ra_username"_s, QJsonValue::Null},
        {u"ra_progression"_s, QJsonValue::Null},
        {u"oauth_scopes"_s, QJsonArray()},
        {u"ui_settings"_s, settings},
    };
}

QJsonObject permissions()
{
    QJsonArray grants;
    for (const char *action : {"rom.view", "rom.play", "rom.download", "platform.view",
                               "collection.view", "user.view"}) {
        grants.append(QJsonObject{
            {u"action"_s, QLatin1StringView(action)},
            {u"scope"_s, QJsonObject{{u"kind"_s, u"global"_s}, {u"id"_s, QJsonValue::Null}}}});
    }
    return {
        {u"grants"_s, grants},
        {u"is_admin"_s, false},
        {u"hidden"_s, QJsonObject{{u"platforms"_s, QJsonArray()}, {u"roms"_s, QJsonArray()}}},
    };
}

QJsonObject configuration()
{
    return {
        {u"CONFIG_FILE_MOUNTED"_s, false},
        {u"CONFIG_FILE_WRITABLE"_s, false},
        {u"CONFIG_FILE_PARSE_ERROR"_s, QJsonValue::Null},
        {u"EXCLUDED_PLATFORMS"_s, QJsonArray()},
        {u"EXCLUDED_SINGLE_EXT"_s, QJsonArray()},
        {u"EXCLUDED_SINGLE_FILES"_s, QJsonArray()},
        {u"EXCLUDED_MULTI_FILES"_s, QJsonArray()},
        {u"EXCLUDED_MULTI_PARTS_EXT"_s, QJsonArray()},
        {u"EXCLUDED_MULTI_PARTS_FILES"_s, QJsonArray()},
        {u"PLATFORMS_BINDING"_s, QJsonObject()},
        {u"PLATFORMS_VERSIONS"_s, QJsonObject()},
    };
}

/// A decimal 32-bit value of `key`; nothing when it is missing, no number, too large or negative.
std::optional<int> nonNegative(const QUrlQuery &query, const QString &key)
{
    if (!query.hasQueryItem(key))
        return std::nullopt;
    bool valid = false;
    const int value = query.queryItemValue(key).toInt(&valid);
    if (!valid || value < 0)
        return std::nullopt;
    return value;
}

/// Browsers send a blank in a query as "+", and a plus sign as "%2B".
QString formDecoded(const QUrlQuery &query, const QString &key)
{
    QString raw = query.queryItemValue(key, QUrl::FullyEncoded);
    raw.replace(u'+', u' ');
    return QUrl::fromPercentEncoding(raw.toUtf8());
}

} // namespace

struct OfflineRommRouter::Private
{
    QPointer<LocalLibrary> library;
    QString snapshotDirectory;
    QStringList unanswered;
    QStringList missingAssets;

    Response romsEnvelope(const QUrlQuery &query) const;
    Response content(qint64 romId) const;
    Response cover(const QString &path) const;
    Response serveShell() const;
};

Response OfflineRommRouter::Private::romsEnvelope(const QUrlQuery &query) const
{
    QList<RommRom> roms = library ? library->roms() : QList<RommRom>();
    if (query.hasQueryItem(u"platform_ids"_s)) {
        const QStringList ids = query.allQueryItemValues(u"platform_ids"_s);
        if (!ids.contains(QString::number(LocalLibrary::localPlatformId())))
            roms.clear();
    }
    const QString term = formDecoded(query, u"search_term"_s).trimmed();
    if (!term.isEmpty()) {
        roms.removeIf([&term](const RommRom &rom) {
            return !rom.name.contains(term, Qt::CaseInsensitive)
                && !rom.fsName.contains(term, Qt::CaseInsensitive);
        });
    }

    const int total = int(roms.size());
    const int limit = nonNegative(query, u"limit"_s).value_or(total);
    const int offset = nonNegative(query, u"offset"_s).value_or(0);

    QJsonArray items;
    for (qsizetype i = offset; i < roms.size() && items.size() < limit; ++i)
        items.append(romToJson(roms[i]));

    QJsonArray ids;
    QJsonObject charIndex;
    for (qsizetype i = 0; i < roms.size(); ++i) {
        ids.append(roms[i].id);
        if (roms[i].name.isEmpty())
            continue;
        const QString first = roms[i].name.left(1).toLower();
        if (!charIndex.contains(first))
            charIndex.insert(first, int(i));
    }

    QJsonObject filters;
    for (const char *key :
         {"genres", "franchises", "collections", "companies", "game_modes", "age_ratings",
          "player_counts", "languages", "regions", "tags", "platforms"})
        filters.insert(QLatin1StringView(key), QJsonArray());

    return json(QJsonDocument(QJsonObject{
        {u"items"_s, items},
        {u"total"_s, total},
        {u"limit"_s, limit},
        {u"offset"_s, offset},
        {u"char_index"_s, charIndex},
        {u"rom_id_index"_s, ids},
        {u"filter_values"_s, filters},
    }));
}

Response OfflineRommRouter::Private::content(qint64 romId) const
{
    const RommRom rom = library ? library->romFor(romId) : RommRom();
    if (rom.id == -1)
        return notFound();
    // Always a download, never a page: the view would otherwise show it in place of the library.
    // A game kept as a folder has no one file to give; the web view takes the download of a
    // server's game over before its bytes arrive, so an empty one is never saved.
    const QString file = library->contentPathFor(romId);
    Response answer{200, u"application/octet-stream"_s, {}, {}, {}};
    if (QFileInfo(file).isFile())
        answer.filePath = file;
    answer.attachmentName = rom.fsName.isEmpty() ? QFileInfo(file).fileName() : rom.fsName;
    return answer;
}

Response OfflineRommRouter::Private::cover(const QString &path) const
{
    if (!library)
        return notFound();
    const RommRom rom = library->romFor(idIn(path, 2));
    if (rom.id == -1 || rom.coverPathSmall.isEmpty())
        return notFound();
    return serveFile(rom.coverPathSmall);
}

Response OfflineRommRouter::Private::serveShell() const
{
    const QString index = resolveInside(snapshotDirectory, u"index.html"_s);
    if (!index.isEmpty() && QFileInfo::exists(index))
        return serveFile(index);

    QFile fallback(u":/zarvo/offline/fallback.html"_s);
    if (fallback.open(QIODevice::ReadOnly))
        return {200, kHtml, fallback.readAll(), {}};
    return {503, kHtml, "<h1>Zarvo is offline and has no copy of the RomM interface yet.</h1>", {}};
}

OfflineRommRouter::OfflineRommRouter(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
}

OfflineRommRouter::~OfflineRommRouter()
{
    delete d;
}

void OfflineRommRouter::setLibrary(LocalLibrary *library)
{
    d->library = library;
}

LocalLibrary *OfflineRommRouter::library() const
{
    return d->library;
}

void OfflineRommRouter::setSnapshotDirectory(const QString &directory)
{
    d->snapshotDirectory = directory;
}

QString OfflineRommRouter::snapshotDirectory() const
{
    return d->snapshotDirectory;
}

bool OfflineRommRouter::hasSnapshot() const
{
    return !d->snapshotDirectory.isEmpty()
        && QFileInfo::exists(QDir(d->snapshotDirectory).filePath(u"index.html"_s));
}

Response OfflineRommRouter::respond(const QString &method, const QString &path,
                                    const QUrlQuery &query)
{
    if (method != "GET"_L1 && method != "HEAD"_L1)
        return readOnly();
    // Below the root the path is judged as one inside the stored copy, for API routes too:
    // "/assets/../api/users/me" would walk from the one into the other.
    if (path.size() > 1 && !isSafeRelativePath(QStringView(path).sliced(1)))
        return refusedPath();
    if (path.startsWith(coverUrlPrefix()))
        return d->cover(path);

    if (const Response icon = devicePlatformIcon(path); icon.status == 200)
        return icon;
    if (!path.startsWith("/api"_L1)) {
        static const QRegularExpression assetLike(
            u"^/(assets|icons|static|favicon|manifest|sw\\.js|workbox)"_s);
        if (!assetLike.match(path).hasMatch() && QFileInfo(path).suffix().isEmpty())
            return d->serveShell();
        const Response file = serveFile(resolveInside(d->snapshotDirectory, path.mid(1)));
        if (file.status == 404 && !d->missingAssets.contains(path)) {
            d->missingAssets.append(path);
            qCWarning(zarvoRommOffline) << "OfflineRommRouter: snapshot is missing" << path;
            emit assetMissing(path);
        }
        return file;
    }

    const LocalLibrary *library = d->library;
    if (path == "/api/platforms"_L1) {
        return json(
            QJsonDocument(library ? QJsonArray{localPlatformToJson(*library)} : QJsonArray()));
    }
    if (path.startsWith("/api/platforms/"_L1)) {
        if (!library || idIn(path, 3) != LocalLibrary::localPlatformId())
            return notFound();
        return json(QJsonDocument(localPlatformToJson(*library)));
    }
    if (path.startsWith("/api/roms/by-metadata-provider"_L1))
        return notFound();
    if (path == "/api/roms"_L1)
        return d->romsEnvelope(query);
    if (path.startsWith("/api/roms/"_L1)) {
        bool valid = false;
        const qint64 id = idIn(path, 3, &valid);
        if (!library || !valid)
            return notFound();
        if (segment(path, 4) == "content"_L1)
            return d->content(id);
        const RommRom rom = library->romFor(id);
        return rom.id == -1 ? notFound() : json(QJsonDocument(romToJson(rom)));
    }
    if (path.startsWith("/api/screenshots/"_L1))
        return notFound();

    if (path == "/api/heartbeat"_L1)
        return json(QJsonDocument(heartbeat()));
    if (path == "/api/users/me"_L1)
        return json(QJsonDocument(currentUser()));
    if (path == "/api/permissions/me"_L1)
        return json(QJsonDocument(permissions()));
    if (path == "/api/streaming/config"_L1)
        return json(
            QJsonDocument(QJsonObject{{u"enabled"_s, false}, {u"containers"_s, QJsonArray()}}));
    if (path == "/api/config"_L1)
        return json(QJsonDocument(configuration()));
    if (path == "/api/setup/library"_L1)
        return json(QJsonDocument(QJsonObject()));
    if (path == "/api/stats"_L1) {
        return json(QJsonDocument(QJsonObject{
            {u"PLATFORMS"_s, 1},
            {u"ROMS"_s, library ? library->count() : 0},
            {u"SAVES"_s, 0},
            {u"STATES"_s, 0},
            {u"SCREENSHOTS"_s, 0},
            {u"TOTAL_FILESIZE_BYTES"_s, 0},
        }));
    }
    if (path.startsWith("/api/collections"_L1))
        return json(QJsonDocument(QJsonArray()));

    if (!d->unanswered.contains(path)) {
        d->unanswered.append(path);
        qCWarning(zarvoRommOffline) << "OfflineRommRouter: no offline answer for" << path;
        emit unansweredApiPath(path);
    }
    return notAvailable();
}

QStringList OfflineRommRouter::unansweredApiPaths() const
{
    return d->unanswered;
}

void OfflineRommRouter::clearUnansweredApiPaths()
{
    d->unanswered.clear();
}

QStringList OfflineRommRouter::missingAssetPaths() const
{
    return d->missingAssets;
}

void OfflineRommRouter::clearMissingAssetPaths()
{
    d->missingAssets.clear();
}

QString OfflineRommRouter::coverUrlPrefix()
{
    return u"/zarvo-cover"_s;
}

bool OfflineRommRouter::isDevicePlatformIconPath(const QString &path)
{
    // The kinds of picture the interface asks for a platform's icon.
    static constexpr std::array<QStringView, 3> kinds{u"svg", u"ico", u"png"};
    const QString stem = u"/assets/platforms/"_s + LocalLibrary::localPlatformSlug() + u'.';
    if (!path.startsWith(stem, Qt::CaseInsensitive))
        return false;
    const QStringView kind = QStringView(path).sliced(stem.size());
    return std::any_of(kinds.cbegin(), kinds.cend(), [kind](QStringView known) {
        return kind.compare(known, Qt::CaseInsensitive) == 0;
    });
}

} // namespace Zarvo
