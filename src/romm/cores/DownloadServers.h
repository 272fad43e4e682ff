#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace Zarvo {

/// Where cores, system files, companion files and updates come from. Each address is read from
/// the settings when it is used (Downloads/BuildbotUrl, Downloads/Armsx2Url, Downloads/MakerUrl,
/// Downloads/MakerToken), so a change applies to the next download. GUI thread.
class DownloadServers
{
public:
    static QString buildbotBase();
    static QString armsx2Base();
    /// The maker's artefact folder ending in "/version/", or empty when no server is configured.
    static QString makerBase();
    static QString makerArtefact(const QString &name);

    /// The buildbot's folder of nightly cores for the CPU this library was built for.
    static QString nightlyCorePath();
    static bool buildIsAarch64();

    /// `text` with the maker's access token replaced, for logs, messages and maps.
    static QString masked(const QString &text);

    /// https anywhere; plain http only to this machine.
    static bool isAllowed(const QUrl &url);

    /// A GET whose every redirect is held to `isAllowed` and which fails after `stallMilliseconds`
    /// without data; null when `url` itself is not allowed.
    static QNetworkReply *get(QNetworkAccessManager &manager, const QUrl &url,
                              int stallMilliseconds, const QByteArray &userAgent = {});
    /// The masked failure text of a finished reply from `get`; empty when it succeeded. A stall
    /// and a refused redirect are failures of their own, never a silent cancel.
    static QString failureOf(QNetworkReply *reply, int stallMilliseconds);
};

} // namespace Zarvo
