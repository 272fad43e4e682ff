#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace Zarvo {

// Reading the page's JSON messages. Values the page got wrong read as their defaults, so no
// message can make the host act on a value it did not mean.

/// The message object of one page text: an object, or a JSON string that holds one.
[[nodiscard]] std::optional<QJsonObject> parsePageMessage(const QString &text);

// Numbers are read with integerOr (support/JsonNumbers.h).
[[nodiscard]] QString pageText(const QJsonObject &message, QStringView key);
[[nodiscard]] bool pageFlag(const QJsonObject &message, QStringView key);

} // namespace Zarvo
