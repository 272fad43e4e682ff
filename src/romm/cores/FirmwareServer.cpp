/*
 * Puts the client's requests behind plain QObject pointers, so that a caller can start, watch and
 * abort them without knowing RommRequest. Both request functions go through attach(), and the
 * platform list that requestPlatforms() delivers is what filesOfPlatform() turns into file
 * entries.
 */
#include "romm/cores/FirmwareServer.h"

#include "romm/client/FileDigest.h"
#include "romm/client/RommClient.h"
#include "romm/client/RommRecords.h"

namespace Zarvo::FirmwareServer {

namespace {

QObject *attach(RommRequest *request, QObject *context, const Callbacks &callbacks)
{
    if (!request)
        return nullptr;
    // An empty std::function throws when called, so callbacks left unset are not connected.
    if (callbacks.finished)
        QObject::connect(request, &RommRequest::finished, context, callbacks.finished);
    if (callbacks.failed)
        QObject::connect(request, &RommRequest::failed, context, callbacks.failed);
    if (callbacks.progress)
        QObject::connect(request, &RommRequest::progress, context, callbacks.progress);
    return request;
}

} // namespace

QObject *requestPlatforms(RommClient *client, QObject *context, Callbacks callbacks)
{
    return client ? attach(client->getPlatforms(), context, callbacks) : nullptr;
}

QObject *requestFile(RommClient *client, qint64 firmwareId, const QString &fileName,
                     QIODevice *sink, qint64 maxBytes, QObject *context, Callbacks callbacks)
{
    RommRequest *request =
        client ? client->downloadFirmwareContent(firmwareId, fileName, sink) : nullptr;
    // The limit is set before the caller gets the request; a null client or request falls through
    // to attach(), which returns null.
    if (request)
        request->setMaxBodyBytes(maxBytes);
    return attach(request, context, callbacks);
}

void abort(QObject *request)
{
    // The cast gives null for a null pointer or another type, which makes this a no-op.
    if (auto *running = qobject_cast<RommRequest *>(request))
        running->abort();
}

QList<FirmwareSource> filesOfPlatform(const QByteArray &platformList, qint64 platformId)
{
    for (const RommPlatform &platform : parsePlatformList(platformList)) {
        if (platform.id != platformId)
            continue;
        QList<FirmwareSource> files;
        // Filled by position, so the order must follow the fields of FirmwareSource.
        for (const RommFirmware &file : platform.firmware)
            files.append({file.id, file.fileName, file.fileExtension, file.sizeBytes, file.md5Hash,
                          file.missingFromFs});
        return files;
    }
    // An unlisted platform gives the same empty list as one without files.
    return {};
}

QString md5Of(const QString &path, qint64 maxBytes)
{
    return md5OfFile(path, maxBytes);
}

} // namespace Zarvo::FirmwareServer
