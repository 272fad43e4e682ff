/*
 * Reads page messages defensively: the text is parsed as an object, directly or after unwrapping
 * one string layer, and fields are then fetched by type.
 */
#include "webview/PageMessage.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace Zarvo {

std::optional<QJsonObject> parsePageMessage(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const QJsonDocument direct = QJsonDocument::fromJson(utf8);
    if (direct.isObject())
        return direct.object();
    const QString trimmed = text.trimmed();
    // Only a JSON string is worth a second try; arrays, numbers and broken text end here.
    if (!trimmed.startsWith(u'"'))
        return std::nullopt;
    // A page that posts the text of an object: unwrap the string, then read it again.
    const QJsonDocument wrapper = QJsonDocument::fromJson("{\"v\":" + trimmed.toUtf8() + '}');
    if (!wrapper.isObject())
        return std::nullopt;
    // The string was wrapped in an object so that the parser would undo its escapes.
    const QJsonValue inner = wrapper.object().value(u"v");
    if (!inner.isString())
        return std::nullopt;
    const QJsonDocument unwrapped = QJsonDocument::fromJson(inner.toString().toUtf8());
    if (!unwrapped.isObject())
        return std::nullopt;
    return unwrapped.object();
}

QString pageText(const QJsonObject &message, QStringView key)
{
    const QJsonValue value = message.value(key);
    // A number or a missing key gives an empty string.
    return value.isString() ? value.toString() : QString();
}

bool pageFlag(const QJsonObject &message, QStringView key)
{
    // Only a JSON true counts; 1 and "true" read as false.
    return message.value(key).toBool();
}

} // namespace Zarvo
