/*
 * Parses the update feed into a manifest and reports through its error field whether it can be
 * used, so callers must test that field before the others.
 */
#include "romm/cores/UpdateManifest.h"

#include "support/JsonNumbers.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

using namespace Qt::StringLiterals;

namespace Zarvo {

UpdateManifest UpdateManifest::read(QByteArrayView body)
{
    // UpdateManifest has no tr() of its own, so its messages are looked up under the UpdateService
    // context.
    const auto tr = [](const char *text) {
        return QCoreApplication::translate("Zarvo::UpdateService", text);
    };
    UpdateManifest manifest;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body.toByteArray(), &parseError);
    // Valid JSON whose top level is an array also fails here, with a reason of our own because the
    // parser has none to give.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        const QString reason = parseError.error != QJsonParseError::NoError
                                 ? parseError.errorString()
                                 : u"not a JSON object"_s;
        manifest.error = tr("The update feed could not be read: %1").arg(reason);
        return manifest;
    }
    const QJsonObject object = document.object();
    manifest.build = object.value(u"build"_s).toString();
    manifest.file = object.value(u"file"_s).toString();
    manifest.sha256 = object.value(u"sha256"_s).toString();
    manifest.size = clampedSize(object.value(u"size"_s));
    manifest.built = QDateTime::fromString(object.value(u"built"_s).toString(), Qt::ISODate);
    // Size and date are optional; without these three an update could not be compared, fetched or
    // verified.
    if (manifest.build.isEmpty() || manifest.file.isEmpty() || manifest.sha256.isEmpty())
        manifest.error = tr("The update feed is missing build, file or sha256.");
    return manifest;
}

} // namespace Zarvo
