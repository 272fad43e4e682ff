#include "romm/saves/PulledBundle.h"

#include "romm/saves/SyncRecords.h"
#include "support/Failure.h"
#include "support/Files.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace Zarvo {

QString PulledBundle::recordPathFor(const QString &bundlePath)
{
    return bundlePath + ".restore.json"_L1;
}

bool PulledBundle::expect(const QString &bundlePath, const QString &pulledSha1, QString *error)
{
    if (pulledSha1.isEmpty())
        return failWith(error, u"Could not read the pulled save of %1."_s.arg(bundlePath));
    const QJsonObject record{{u"pulledSha1"_s, pulledSha1}};
    return replaceFile(recordPathFor(bundlePath),
                       QJsonDocument(record).toJson(QJsonDocument::Compact), error);
}

PulledBundle::State PulledBundle::stateOf(const QString &bundlePath)
{
    const QString path = recordPathFor(bundlePath);
    if (!QFileInfo::exists(path))
        return State::None;
    const QString expected =
        QJsonDocument::fromJson(readFile(path).value_or(QByteArray()))["pulledSha1"_L1].toString();
    if (expected.isEmpty())
        return State::Awaiting;
    if (!QFileInfo::exists(bundlePath))
        return State::Stale;
    // The rename is the step after the record: a bundle that is not the pulled file never was
    // replaced. One that cannot be read may still be it.
    const QString actual = sha1Of(bundlePath);
    return actual.isEmpty() || actual == expected ? State::Awaiting : State::Stale;
}

bool PulledBundle::clear(const QString &bundlePath, QString *error)
{
    const QString path = recordPathFor(bundlePath);
    // Gone for good, not only from the kernel's cache: a record back after a power cut would have
    // the next start restore the bundle again, over what the game has saved since.
    // A folder under the record's name is no record anyone wrote, yet it reads as one that cannot
    // be read: left there, it would keep the bundle awaiting a restore, and out of every upload.
    if (const QFileInfo info(path); info.isDir() && !info.isSymLink())
        return removeFolder(path, error);
    return removeFile(path, error);
}

} // namespace Zarvo
