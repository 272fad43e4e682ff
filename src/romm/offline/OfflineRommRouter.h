#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

namespace Zarvo {

class LocalLibrary;
struct RommPlatform;
struct RommRom;

/// Decides what the loopback server answers while the RomM server cannot be reached: a read-only
/// copy of the RomM API built from the on-device catalogue, cover files of on-device games, files
/// of the stored web-interface copy, or the interface's shell. Keeps no connection state; lives on
/// the GUI thread. Paths it cannot answer are reported once each until their list is cleared.
class OfflineRommRouter : public QObject
{
    Q_OBJECT

public:
    struct Response
    {
        int status = 200;
        QString contentType;
        QByteArray body;
        /// When set, the answer is this file's content and `body` is not used.
        QString filePath;
        /// When set, the answer is a download that the browser saves under this name.
        QString attachmentName;
    };

    explicit OfflineRommRouter(QObject *parent = nullptr);
    ~OfflineRommRouter() override;

    void setLibrary(LocalLibrary *library);
    LocalLibrary *library() const;
    void setSnapshotDirectory(const QString &directory);
    QString snapshotDirectory() const;
    bool hasSnapshot() const;

    /// `path` is percent-decoded and without the query.
    Response respond(const QString &method, const QString &path, const QUrlQuery &query);

    QStringList unansweredApiPaths() const;
    void clearUnansweredApiPaths();
    QStringList missingAssetPaths() const;
    void clearMissingAssetPaths();

    static QJsonObject romToJson(const RommRom &rom);
    static QJsonObject platformToJson(const RommPlatform &platform);
    /// The on-device platform of `library`, with the room its games take.
    static QJsonObject localPlatformToJson(const LocalLibrary &library);
    static QString coverUrlPrefix();
    /// Whether `path` names the on-device platform's icon, in any case: the library's own picture.
    static bool isDevicePlatformIconPath(const QString &path);

signals:
    void unansweredApiPath(const QString &path);
    void assetMissing(const QString &path);

private:
    struct Private;
    Private *d;
};

} // namespace Zarvo
