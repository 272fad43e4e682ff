#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

// The RomM server's data as plain copyable records, and the readers that fill them from its JSON.
// A reader takes what it can; a platform, BIOS file, game, game file or save without a usable id
// comes back as the default record with id -1. Pure functions: callable from any thread.

namespace Zarvo {

struct RommFirmware
{
    qint64 id = -1;
    QString fileName;
    QString fileExtension;
    qint64 sizeBytes = 0;
    QString crcHash;
    QString md5Hash;
    QString sha1Hash;
    bool isVerified = false;
    bool missingFromFs = false;
};

struct RommPlatform
{
    qint64 id = -1;
    QString slug;
    QString fsSlug;
    QString libretroSlug;
    QString name;
    QString displayName;
    qint32 romCount = 0;
    QList<RommFirmware> firmware;
};

struct RommRomFile
{
    qint64 id = -1;
    qint64 romId = -1;
    QString fileName;
    qint64 sizeBytes = 0;
    QString crcHash;
    QString md5Hash;
    QString sha1Hash;
};

struct RommRom
{
    qint64 id = -1;
    QString name;
    QString fsName;
    QString fsNameNoExt;
    QString fsExtension;
    qint64 fsSizeBytes = 0;
    qint64 platformId = -1;
    QString platformSlug;
    QString platformFsSlug;
    QString platformName;
    QString crcHash;
    QString md5Hash;
    QString sha1Hash;
    QString coverPathLarge; ///< server-relative
    QString coverPathSmall; ///< server-relative
    QString coverUrl;       ///< absolute
    QString summary;
    bool hasSimpleSingleFile = false;
    bool hasNestedSingleFile = false;
    bool hasMultipleFiles = false;
    QList<RommRomFile> files;
};

/// A numbered collection of the server's database (`id`), or a virtual one it computes
/// (`stringId`).
struct RommCollection
{
    qint64 id = -1;
    QString stringId;
    QString name;
    QString description;
    qint32 romCount = 0;
    QString coverPathSmall;
    QString coverPathLarge;
    bool isVirtual = false;
    bool isSmart = false;
    bool isFavourite = false;
};

struct RommSave
{
    qint64 id = -1;
    qint64 romId = -1;
    QString fileName;
    QString fileExtension;
    qint64 sizeBytes = 0;
    QString emulator;
    QString contentHash;
    QString originDeviceId;
    qint32 slot = 0;
    QDateTime createdAt;
    QDateTime updatedAt;
};

struct RommUser
{
    qint64 id = -1;
    QString username;
    QString role;
    QString avatarPath; ///< server-relative
    bool enabled = true;
};

struct RommRomPage
{
    QList<RommRom> items;
    qint32 total = 0;
    qint32 limit = 0;
    qint32 offset = 0;
};

// `error`, where given, is written only when something is wrong and never cleared.
RommPlatform parsePlatform(const QJsonObject &o, QString *error = nullptr);
RommFirmware parseFirmware(const QJsonObject &o, QString *error = nullptr);
RommRom parseRom(const QJsonObject &o, QString *error = nullptr);
RommRomFile parseRomFile(const QJsonObject &o, QString *error = nullptr);
RommCollection parseCollection(const QJsonObject &o, QString *error = nullptr);
RommSave parseSave(const QJsonObject &o, QString *error = nullptr);
RommUser parseUser(const QJsonObject &o, QString *error = nullptr);

// Whole answers; unusable entries are left out without an error.
QList<RommPlatform> parsePlatformList(QByteArrayView json, QString *error = nullptr);
QList<RommSave> parseSaveList(QByteArrayView json, QString *error = nullptr);
QList<RommCollection> parseCollectionList(QByteArrayView json, QString *error = nullptr);
RommRomPage parseRomPage(QByteArrayView json, QString *error = nullptr);

} // namespace Zarvo
