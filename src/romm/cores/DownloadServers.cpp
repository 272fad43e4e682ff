/*
 * Builds the download addresses from the settings and starts the network requests made to them.
 * `get` checks the first address and each redirect with `isAllowed`, and `failureOf` turns the
 * finished reply into a text for the user. The two work together through a property on the reply,
 * which tells a refused redirect from a stall. Texts from `failureOf` pass through `masked`, so
 * the access token does not show in them.
 */
#include "romm/cores/DownloadServers.h"
#include "support/Files.h"
#include "support/LogCategories.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>

#include <utility>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

QString setting(const QString &key, const QString &fallback = {})
{
    QString value = QSettings().value(key, fallback).toString().trimmed();
    // Callers append paths that start with a slash, so trailing ones go: "host//" becomes "host".
    // The fallback applies only when the key is absent; a stored empty value stays empty.
    while (value.endsWith(u'/'))
        value.chop(1);
    return value;
}

// The token is a secret, and Qt writes the settings file readable by every user of the device.
void keepToTheOwner(const QString &path)
{
    constexpr QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                               | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                               | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QFile file(path);
    if (!file.exists() || !(file.permissions() & kOthers))
        return;
    // Shared by all calls in the process, so a file whose permissions cannot be changed is logged
    // once and not at each read of the token.
    static bool warned = false;
    if (file.setPermissions(kOwnerOnly)) {
        qCInfo(zarvoRommCores).noquote()
            << "DownloadServers:" << path
            << "holds the maker's access token: it is now readable by its owner alone";
    } else if (!std::exchange(warned, true)) {
        qCWarning(zarvoRommCores).noquote()
            << "DownloadServers:" << path
            << "holds the maker's access token and stays readable by others:" << file.errorString();
    }
}

QString token()
{
    const QSettings settings;
    QString secret = settings.value(u"Downloads/MakerToken"_s).toString().trimmed();
    // Checked at each read, so a settings file whose permissions widen later is narrowed again the
    // next time the token is used.
    if (!secret.isEmpty())
        keepToTheOwner(settings.fileName());
    return secret;
}

} // namespace

QString DownloadServers::buildbotBase()
{
    return setting(u"Downloads/BuildbotUrl"_s, u"https://buildbot.libretro.com"_s);
}

QString DownloadServers::armsx2Base()
{
    return setting(u"Downloads/Armsx2Url"_s, u"https://github.com"_s);
}

QString DownloadServers::makerBase()
{
    const QString host = setting(u"Downloads/MakerUrl"_s);
    const QString secret = token();
    // Both parts are needed for a usable address, so either one missing means that no server is
    // configured.
    if (host.isEmpty() || secret.isEmpty())
        return {};
    // The two-argument `arg` fills both places in one pass, so a "%2" inside the host setting is
    // not taken for a placeholder.
    return u"%1/webhook/%2/version/"_s.arg(host, secret);
}

QString DownloadServers::makerArtefact(const QString &name)
{
    const QString base = makerBase();
    // Stays empty without a server, so callers do not mistake a bare file name for an address.
    return base.isEmpty() ? QString() : base + name;
}

bool DownloadServers::buildIsAarch64()
{
#if defined(__aarch64__)
    return true;
#else
    return false;
#endif
}

QString DownloadServers::nightlyCorePath()
{
#if defined(__aarch64__)
    return u"linux/aarch64/latest"_s;
#elif defined(__x86_64__)
    return u"linux/x86_64/latest"_s;
#elif defined(__arm__)
    return u"linux/armhf/latest"_s;
#else
    return u"linux/unknown/latest"_s;
#endif
}

QString DownloadServers::masked(const QString &text)
{
    const QString secret = token();
    // Needed because replacing an empty text would put the stars between all the characters.
    if (secret.isEmpty())
        return text;
    QString result = text;
    result.replace(secret, u"***"_s, Qt::CaseInsensitive);
    // Qt percent-encodes some characters of a path in its error texts.
    result.replace(QString::fromLatin1(QUrl::toPercentEncoding(secret)), u"***"_s,
                   Qt::CaseInsensitive);
    return result;
}

bool DownloadServers::isAllowed(const QUrl &url)
{
    if (url.scheme() == u"https"_s)
        return true;
    if (url.scheme() != u"http"_s)
        return false;
    const QString host = url.host();
    // No name lookup is made: "localhost" and literal loopback addresses pass, while another name
    // that resolves to this machine does not. Text that is no IP address gives a null
    // `QHostAddress`, which is not loopback.
    return host == u"localhost"_s || QHostAddress(host).isLoopback();
}

QNetworkReply *DownloadServers::get(QNetworkAccessManager &manager, const QUrl &url,
                                    int stallMilliseconds, const QByteArray &userAgent)
{
    if (!isAllowed(url))
        return nullptr;
    QNetworkRequest request(url);
    // With this policy a redirect waits until `redirectAllowed` is emitted, which gives the
    // handler below the chance to check the target first.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    // The limit is on silence, not on the whole transfer. When it runs out Qt aborts the reply
    // with `OperationCanceledError`, which `failureOf` reads as a stall.
    request.setTransferTimeout(stallMilliseconds);
    if (!userAgent.isEmpty())
        request.setRawHeader("User-Agent", userAgent);
    QNetworkReply *reply = manager.get(request);
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &target) {
        if (isAllowed(target)) {
            emit reply->redirectAllowed();
            return;
        }
        // Set before the abort, which can finish the reply at once.
        reply->setProperty("zarvoRefusedRedirect", target.toString());
        reply->abort();
    });
    return reply;
}

QString DownloadServers::failureOf(QNetworkReply *reply, int stallMilliseconds)
{
    const QVariant refused = reply->property("zarvoRefusedRedirect");
    // Must come before the error code is tested: a refused redirect is aborted too and would
    // otherwise be reported as a stall.
    if (refused.isValid())
        return masked(u"refusing to follow %1: only https is allowed"_s.arg(refused.toString()));
    // Only a stall ends a reply this way: our own cancels disconnect from the reply first.
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return masked(u"%1 sent nothing for %2 seconds"_s.arg(
            reply->url().toString(), QString::number(stallMilliseconds / 1000.0)));
    if (reply->error() != QNetworkReply::NoError)
        return masked(reply->errorString());
    return {};
}

} // namespace Zarvo
