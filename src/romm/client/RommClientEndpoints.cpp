// The operations of RommClient that name the RomM server's REST API.

#include "romm/client/RommClient.h"

#include "support/Paths.h"

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// For query values and path parts: plain digits, with no group separators.
QString decimal(qint64 n)
{
    return QString::number(n);
}

// Quotes, CR and LF would end the header's quoted file name early and let the rest of the name
// add headers of its own; they are percent-encoded, as browsers do. So is the backslash, which
// the server's parser reads as quoting the character after it, a closing quote included.
QByteArray quotedFileName(const QString &name)
{
    // For example, a"b.sav becomes a%22b.sav. A percent sign already in the name is left alone,
    // and no replacement brings in a character that another one looks for.
    QByteArray bytes = name.toUtf8();
    bytes.replace('\\', "%5C").replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return bytes;
}

} // namespace

RommRequest *RommClient::getHeartbeat()
{
    // get() checks for a session too, but the address is resolved through the session before get()
    // is called, so each operation here has to check first.
    if (!session())
        return nullptr;
    return get(session()->resolve(u"/api/heartbeat"_s));
}

RommRequest *RommClient::getPlatforms()
{
    if (!session())
        return nullptr;
    return get(session()->resolve(u"/api/platforms"_s));
}

RommRequest *RommClient::getCollections()
{
    if (!session())
        return nullptr;
    return get(session()->resolve(u"/api/collections"_s));
}

RommRequest *RommClient::getVirtualCollections()
{
    if (!session())
        return nullptr;
    // The server refuses virtual collections without a type (422); "collection" is what its own
    // web interface asks for.
    return get(session()->resolve(u"/api/collections/virtual"_s, {{u"type"_s, u"collection"_s}}));
}

RommRequest *RommClient::getCurrentUser()
{
    if (!session())
        return nullptr;
    return get(session()->resolve(u"/api/users/me"_s));
}

// The body is empty and the session's credentials alone say who signs out. They are applied when
// the request is made, so a caller clears them only after this call, as CurrentUser::logout does.
RommRequest *RommClient::logout()
{
    if (!session())
        return nullptr;
    return post(session()->resolve(u"/api/logout"_s), QByteArray());
}

RommRequest *RommClient::getRom(qint64 romId)
{
    if (!session())
        return nullptr;
    // The id is not checked: a negative one goes into the path as it is.
    return get(session()->resolve(u"/api/roms/%1"_s.arg(romId)));
}

RommRequest *RommClient::getRoms(qint64 platformId, const QString &searchTerm, int limit,
                                 int offset, bool withFiles)
{
    if (!session())
        return nullptr;
    RommSession::QueryItems query;
    // Any negative id means all platforms and leaves the filter out; 0 is sent as a real id.
    if (platformId >= 0)
        query.append({u"platform_ids"_s, decimal(platformId)});
    // Sent even when empty, whereas with_files is left out altogether when it is not wanted.
    query.append({u"search_term"_s, searchTerm});
    query.append({u"limit"_s, decimal(limit)});
    query.append({u"offset"_s, decimal(offset)});
    if (withFiles)
        query.append({u"with_files"_s, u"true"_s});
    return get(session()->resolve(u"/api/roms"_s, query));
}

RommRequest *RommClient::getRomsSorted(const QString &orderBy, bool descending, int limit,
                                       int offset, qint64 collectionId,
                                       const QString &virtualCollectionId, bool playedOnly)
{
    if (!session())
        return nullptr;
    RommSession::QueryItems query;
    // The direction means something only with a field to sort by, so both are sent or neither is.
    if (!orderBy.isEmpty()) {
        query.append({u"order_by"_s, orderBy});
        query.append({u"order_dir"_s, descending ? u"desc"_s : u"asc"_s});
    }
    // One collection at most is sent: a virtual one wins over a numeric one given with it. With an
    // empty string and a negative id the whole library is asked for.
    if (!virtualCollectionId.isEmpty())
        query.append({u"virtual_collection_id"_s, virtualCollectionId});
    else if (collectionId >= 0)
        query.append({u"collection_id"_s, decimal(collectionId)});
    if (playedOnly)
        query.append({u"last_played"_s, u"true"_s});
    query.append({u"limit"_s, decimal(limit)});
    query.append({u"offset"_s, decimal(offset)});
    return get(session()->resolve(u"/api/roms"_s, query));
}

RommRequest *RommClient::downloadAsset(const QString &serverRelativePath, QIODevice *sink)
{
    if (!session() || serverRelativePath.isEmpty())
        return nullptr;
    // The path and the query go separate ways, since resolve() takes a path. "/assets/a.png?ts=5"
    // has its mark at 13, which gives the path "/assets/a.png" and the query "ts=5". Only the
    // first question mark splits; a later one stays in the query, and a mark with nothing after it
    // adds no query.
    const qsizetype mark = serverRelativePath.indexOf(u'?');
    const QString path = mark < 0 ? serverRelativePath : serverRelativePath.left(mark);
    QUrl url = session()->resolve(path);
    if (mark >= 0 && mark + 1 < serverRelativePath.size())
        url.setQuery(serverRelativePath.mid(mark + 1), QUrl::TolerantMode);
    return get(url, sink);
}

RommRequest *RommClient::downloadFirmwareContent(qint64 firmwareId, const QString &fileName,
                                                 QIODevice *sink)
{
    if (!session())
        return nullptr;
    // The pieces are joined and not filled in with arg(), so a "%1" inside the file name is plain
    // text and not a placeholder.
    return get(session()->resolve(u"/api/firmware/"_s + decimal(firmwareId) + u"/content/"_s
                                  + safeFileName(fileName)),
               sink);
}

RommRequest *RommClient::getSaves(qint64 romId)
{
    if (!session())
        return nullptr;
    return get(session()->resolve(u"/api/saves"_s, {{u"rom_id"_s, decimal(romId)}}));
}

RommRequest *RommClient::downloadSaveContent(qint64 saveId, QIODevice *sink)
{
    if (!session())
        return nullptr;
    return get(session()->resolve(u"/api/saves/%1/content"_s.arg(saveId)), sink);
}

// A resumeFrom above 0 becomes a Range header in get(), for example "bytes=1000-" for 1000.
// Nothing here ties it to fileIds, so it is up to the caller to pass 0 along with several ids,
// whose zip never resumes.
RommRequest *RommClient::downloadRomContent(qint64 romId, const QString &fileName, QIODevice *sink,
                                            qint64 resumeFrom, const QList<qint64> &fileIds)
{
    if (!session())
        return nullptr;
    // The server reads one comma-separated value; repeated items would leave only the last file.
    QStringList ids;
    for (qint64 id : fileIds)
        ids.append(decimal(id));
    // Ids 3 and 7 give "3,7". Without ids the item is handed to resolve() with an empty value.
    const QUrl url = session()->resolve(u"/api/roms/"_s + decimal(romId) + u"/content/"_s
                                            + safeFileName(fileName),
                                        {{u"file_ids"_s, ids.join(u',')}});
    return get(url, sink, resumeFrom);
}

RommRequest *RommClient::uploadSave(qint64 romId, const QString &emulator, const QString &fileName,
                                    const QByteArray &data, const QString &deviceId, bool overwrite)
{
    RommSession *s = session();
    if (!s)
        return nullptr;
    const QUrl url =
        s->resolve(u"/api/saves"_s, {
                                        {u"rom_id"_s, decimal(romId)},
                                        {u"emulator"_s, emulator},
                                        {u"device_id"_s, deviceId},
                                        {u"overwrite"_s, overwrite ? u"true"_s : u"false"_s},
                                    });
    // post() is of no use here because it labels its body as JSON. No content type is set on this
    // request, so that Qt fills in multipart/form-data with the boundary it chose for the parts.
    // The redirect and cookie settings repeat those that get() and post() use for the server and
    // have to stay in step with them.
    QNetworkRequest request(url);
    s->applyTo(request);
    // Qt follows a redirect under this policy only after it has been approved, so the credentials
    // do not travel to a new address unasked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    auto *body = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setRawHeader("Content-Disposition",
                      "form-data; name=\"saveFile\"; filename=\"" + quotedFileName(fileName) + '"');
    part.setRawHeader("Content-Type", "application/octet-stream");
    part.setBody(data);
    body->append(part);

    QNetworkReply *reply = s->networkManager()->post(request, body);
    auto *handle = watched(new RommRequest(reply, s, nullptr, this));
    // The reply reads from the multipart while it uploads, so the multipart has to outlive this
    // function; as a child of the handle it is freed along with it.
    body->setParent(handle);
    return handle;
}

} // namespace Zarvo
