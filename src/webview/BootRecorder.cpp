/*
 * Turns page load reports into a scrubbed log and running tallies. record() passes each entry
 * through sanitise(), whose helpers walk nested objects and arrays, and only that cleaned copy is
 * written and counted. Nothing is recorded until start() has opened the file. The tallies sit
 * beside the file in Private and outlast stop(), so a later start() continues them and summary()
 * still answers after recording ends.
 */
#include "webview/BootRecorder.h"

#include "support/Files.h"
#include "support/LogCategories.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// Any host from the documentation range will do; it only has to be recognisably not the server.
constexpr auto kPlaceholderHost = "romm.example.invalid";
constexpr auto kMask = "***";

bool isDroppedName(const QString &name)
{
    static const QStringList dropped = {u"headers"_s, u"requestHeaders"_s, u"responseHeaders"_s,
                                        u"cookie"_s,  u"cookies"_s,        u"authorization"_s};
    for (const QString &candidate : dropped) {
        if (name.compare(candidate, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Matches anywhere in a name and in either case, so "accessToken" counts as secret.
const QRegularExpression &secretName()
{
    static const QRegularExpression pattern(u"token|code|password|secret"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

bool isSecretName(const QString &name)
{
    return secretName().match(name).hasMatch();
}

// Sign-in codes and tokens travel in query strings, form bodies and JSON bodies; the recorded text
// may be cut short, so it is masked as text rather than parsed.
QString maskSecrets(QString text)
{
    static const QRegularExpression queryValue(
        u"([?&#]|^)([^=&#?\\s\"]*(?:token|code|password|secret)[^=&#?\\s\"]*)=([^&#\\s\"]*)"_s,
        QRegularExpression::CaseInsensitiveOption);
    // The closing quote is optional so that a value cut off midway is masked too: {"token":"ab
    // becomes {"token":"***".
    static const QRegularExpression jsonString(
        u"(\"[^\"\\\\]*(?:token|code|password|secret)[^\"\\\\]*\"\\s*:\\s*)\"(?:[^"
        "\"\\\\]|\\\\.)*\"?"_s,
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression jsonOther(
        u"(\"[^\"\\\\]*(?:token|code|password|secret)[^\"\\\\]*\"\\s*:\\s*)(-?[0-9]["
        "0-9.eE+-]*|true|false)"_s,
        QRegularExpression::CaseInsensitiveOption);
    // Name and separator are kept, only the value goes: "?code=abc&x=1" becomes "?code=***&x=1".
    text.replace(queryValue, u"\\1\\2="_s + QLatin1String(kMask));
    text.replace(jsonString, u"\\1\""_s + QLatin1String(kMask) + u'"');
    // Numbers and booleans become a quoted mask, because bare asterisks would not be valid JSON.
    text.replace(jsonOther, u"\\1\""_s + QLatin1String(kMask) + u'"');
    return text;
}

// Declared ahead because scrub and sanitiseObject call each other to reach values at any depth.
QJsonValue scrub(const QJsonValue &value, const QString &host);

QJsonObject sanitiseObject(const QJsonObject &entry, const QString &host)
{
    QJsonObject clean;
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        if (isDroppedName(it.key()))
            continue;
        if (isSecretName(it.key()) && !it.value().isObject() && !it.value().isArray()) {
            // The key stays, so the log still shows that the field was sent.
            clean.insert(it.key(), QLatin1String(kMask));
            continue;
        }
        clean.insert(it.key(), scrub(it.value(), host));
    }
    return clean;
}

QJsonValue scrub(const QJsonValue &value, const QString &host)
{
    if (value.isString()) {
        QString text = maskSecrets(value.toString());
        // An empty search text would match at every position and fill the string with
        // placeholders.
        if (!host.isEmpty())
            text.replace(host, QLatin1String(kPlaceholderHost), Qt::CaseInsensitive);
        return text;
    }
    if (value.isArray()) {
        QJsonArray clean;
        for (const QJsonValue &element : value.toArray())
            clean.append(scrub(element, host));
        return clean;
    }
    if (value.isObject())
        return sanitiseObject(value.toObject(), host);
    return value;
}

// QMap iterates in key order, so the list comes out sorted by path. valueName labels the number,
// which is a count or, for failures, a status.
QJsonArray countsToArray(const QMap<QString, int> &counts, const QString &valueName)
{
    QJsonArray list;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        list.append(QJsonObject{{u"path"_s, it.key()}, {valueName, it.value()}});
    return list;
}

} // namespace

struct BootRecorder::Private
{
    QFile file;
    QString scrubHost;
    // Counts entries passed to the file, including those that no map below tallies.
    int entries = 0;
    QMap<QString, int> apiPaths;
    QMap<QString, int> assetPaths;
    QMap<QString, int> routes;
    // Holds the last failing status per path, not a number of failures.
    QMap<QString, int> failed;
};

BootRecorder::BootRecorder()
    : d(std::make_unique<Private>())
{
}

// Defined here because the unique_ptr can only delete Private where that type is complete.
BootRecorder::~BootRecorder()
{
    stop();
}

bool BootRecorder::start(const QString &path)
{
    // While a recording runs, the new path is ignored and the current file stays in use.
    if (isRecording())
        return true;
    d->file.setFileName(path);
    // The record holds the addresses the user visited: nobody else on the device may read it.
    if (!d->file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, kOwnerOnly)
        || !d->file.setPermissions(kOwnerOnly)) {
        qCWarning(zarvoWebView).noquote()
            << "BootRecorder: cannot write" << path << d->file.errorString();
        // Permissions may fail after the file has opened; closing it keeps isRecording() false.
        d->file.close();
        return false;
    }
    qCInfo(zarvoWebView).noquote() << "BootRecorder: recording to" << path;
    return true;
}

void BootRecorder::stop()
{
    if (!d->file.isOpen())
        return;
    d->file.flush();
    d->file.close();
}

bool BootRecorder::isRecording() const
{
    return d->file.isOpen();
}

// Still names the last file after stop(); empty before the first start().
QString BootRecorder::path() const
{
    return d->file.fileName();
}

void BootRecorder::setScrubHost(const QString &host)
{
    d->scrubHost = host.trimmed();
}

int BootRecorder::entryCount() const
{
    return d->entries;
}

QString BootRecorder::normalisePath(const QString &path)
{
    // The lookahead leaves the following slash unconsumed, so neighbouring numbers both match:
    // "/roms/12/34?x=5" becomes "/roms/{id}/{id}?x=5". A segment such as "7z" stays.
    static const QRegularExpression digits(u"/\\d+(?=/|$|\\?)"_s);
    QString normalised = path;
    normalised.replace(digits, u"/{id}"_s);
    return normalised;
}

QJsonObject BootRecorder::sanitise(const QJsonObject &entry, const QString &scrubHost)
{
    return sanitiseObject(entry, scrubHost);
}

void BootRecorder::record(const QJsonObject &entry)
{
    if (!isRecording())
        return;
    const QJsonObject clean = sanitise(entry, d->scrubHost);
    d->file.write(QJsonDocument(clean).toJson(QJsonDocument::Compact) + '\n');
    // Flushed per entry, so that lines do not linger in QFile's buffer if the process dies.
    d->file.flush();
    ++d->entries;

    // Read from the cleaned copy, so the map keys carry the same masks as the file.
    const QString address = clean.value(u"url").toString();
    QString key = address;
    const QUrl url(address);
    if (url.isValid() && !url.isRelative() && !url.host().isEmpty()) {
        key = url.path(QUrl::FullyDecoded);
        if (url.hasQuery())
            key += u'?' + url.query();
    }
    key = normalisePath(key);
    if (key.isEmpty())
        return;

    const QString kind = clean.value(u"kind").toString();
    if (kind == u"route") {
        ++d->routes[key];
        return;
    }
    const QString initiator = clean.value(u"initiatorType").toString();
    // Script-initiated requests reported as assets stay in the file and the entry count but enter
    // no path tally.
    if (kind == u"asset" && (initiator == u"xmlhttprequest" || initiator == u"fetch"))
        return;
    if (key.startsWith(u"/api"))
        ++d->apiPaths[key];
    else
        ++d->assetPaths[key];
    // A missing or non-numeric status reads as 0, which means unknown and is not listed as a
    // failure.
    const int status = clean.value(u"status").toInt();
    // 304 passes and 404 is kept. A later failure overwrites the status, while a later success
    // does not remove it.
    if (status != 0 && (status < 200 || status > 399))
        d->failed[key] = status;
}

QJsonObject BootRecorder::summary() const
{
    return {{u"entries"_s, d->entries},
            {u"apiPaths"_s, countsToArray(d->apiPaths, u"count"_s)},
            {u"assetPaths"_s, countsToArray(d->assetPaths, u"count"_s)},
            {u"routes"_s, countsToArray(d->routes, u"count"_s)},
            {u"failed"_s, countsToArray(d->failed, u"status"_s)}};
}

} // namespace Zarvo
