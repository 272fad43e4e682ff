#include "romm/client/RommRequest.h"

#include "romm/client/CredentialReach.h"
#include "romm/client/RommSession.h"
#include "support/LogCategories.h"

#include <QFileDevice>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <optional>

using namespace Qt::StringLiterals;

namespace Zarvo {

struct RommRequest::Private
{
    QPointer<QNetworkReply> reply;
    QPointer<RommSession> session;
    QIODevice *sink = nullptr;
    bool finished = false;
    bool aborted = false;
    int httpStatus = 0;
    Destination destination = Destination::Server;
    quint64 epoch = 0;   ///< the session's credentials when the request was sent
    bool isPost = false; ///< as sent: a redirect may already have turned the reply into a GET
    /// Where the request was sent, and so whose credentials its headers carry: the session's
    /// address may have changed since.
    QUrl signedFor;
    qint64 maxBodyBytes = -1;
    qint64 resumeFrom = 0; ///< from the request's range
    qint64 written = 0;    ///< bytes handed to the sink
    FailureKind failureKind = FailureKind::Other;
    /// Restarted by every byte that moves either way.
    QTimer stall;
};

namespace {

struct Failure
{
    FailureKind kind = FailureKind::Other;
    QString message;
};

// A write that fails leaves its cause in errno, cleared before it: read at once, before anything
// else can set it.
Failure writeFailure(QIODevice *sink)
{
    const int code = errno;
    const FailureKind kind = kindOfWriteError(code);
    const QString text = kind == FailureKind::DiskFull
                           ? u"Not enough disk space to store the download: %1"_s
                           : u"Could not write the download: %1"_s;
    return {kind, text.arg(code != 0 ? systemErrorText(code) : sink->errorString())};
}

} // namespace

RommRequest::RommRequest(QNetworkReply *reply, RommSession *session, QIODevice *sink,
                         QObject *parent, Destination destination)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->reply = reply;
    d->session = session;
    d->sink = sink;
    d->destination = destination;
    d->isPost = reply->operation() == QNetworkAccessManager::PostOperation;
    d->signedFor = reply->request().url();
    if (session)
        d->epoch = session->credentialsEpoch();
    if (!sink)
        d->maxBodyBytes = kMaxAnswerBytes;
    if (const QByteArray range = reply->request().rawHeader("Range"); range.startsWith("bytes="))
        d->resumeFrom = range.mid(6).chopped(1).toLongLong();
    d->stall.setSingleShot(true);
    d->stall.setInterval(kDefaultTransferTimeoutMs);
    connect(&d->stall, &QTimer::timeout, this, &RommRequest::stalled);
    d->stall.start();

    connect(reply, &QNetworkReply::redirected, this, &RommRequest::checkRedirect);
    connect(reply, &QNetworkReply::metaDataChanged, this, &RommRequest::checkDeclaredLength);
    connect(reply, &QNetworkReply::uploadProgress, this, [this] {
        if (d->stall.isActive())
            d->stall.start();
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        checkReceived(received);
        if (d->reply)
            emit progress(received, total);
    });
    if (sink) {
        // Without a limit the network thread reads a fast server far ahead of the disk, and a
        // game of gigabytes would pass through memory.
        reply->setReadBufferSize(qint64(1024) * 1024);
        connect(reply, &QNetworkReply::readyRead, this, &RommRequest::writeToSink);
    }
    connect(reply, &QNetworkReply::finished, this, &RommRequest::complete);
}

RommRequest::~RommRequest()
{
    if (!d->finished)
        d->aborted = true;
    detachReply();
}

bool RommRequest::isFinished() const
{
    return d->finished;
}

int RommRequest::httpStatus() const
{
    return d->httpStatus;
}

FailureKind RommRequest::failureKind() const
{
    return d->failureKind;
}

void RommRequest::setMaxBodyBytes(qint64 bytes)
{
    d->maxBodyBytes = bytes;
}

qint64 RommRequest::maxBodyBytes() const
{
    return d->maxBodyBytes;
}

void RommRequest::setTransferTimeout(int milliseconds)
{
    d->stall.setInterval(milliseconds);
    if (d->stall.isActive())
        d->stall.start();
}

void RommRequest::detachReply()
{
    QNetworkReply *reply = d->reply;
    d->reply = nullptr;
    if (!reply)
        return;
    disconnect(reply, nullptr, this, nullptr);
    if (reply->isRunning())
        reply->abort();
    reply->deleteLater();
}

void RommRequest::abort()
{
    if (d->finished || d->aborted)
        return;
    d->aborted = true;
    detachReply();
    deleteLater();
}

void RommRequest::checkRedirect(const QUrl &target)
{
    QNetworkReply *reply = d->reply;
    // Requests to other hosts carry no credentials and follow the manager's own policy.
    if (!reply || d->destination == Destination::External)
        return;
    // A redirect resends the headers the request was signed with, whatever the address is now.
    const QUrl base = d->signedFor;
    const CredentialReach reach = credentialReach(base, target);
    // Following a 301, 302 or 303 turns a POST into a GET, whose 200 would then read as success
    // of a write that never happened.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool keepsMethod = !d->isPost || status == 307 || status == 308;
    if (reach == CredentialReach::Same && keepsMethod) {
        emit reply->redirectAllowed();
        return;
    }
    const char *why = reach == CredentialReach::Downgraded ? "-- downgrades to http"
                    : reach == CredentialReach::Elsewhere  ? "-- credentials would have followed it"
                                                           : "-- a POST would turn into a GET";
    constexpr auto origin =
        QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment;
    qCWarning(zarvoRommClient).noquote()
        << "RommClient: refusing a redirect from" << base.toDisplayString(origin) << "to"
        << target.toDisplayString(origin) << why;
    reply->abort();
}

void RommRequest::writeToSink()
{
    if (!d->reply || !d->sink)
        return;
    d->stall.start();
    const QByteArray bytes = d->reply->readAll();
    // Not a byte past the bound reaches the sink: it may be a file on a nearly full disk.
    if (d->maxBodyBytes >= 0 && d->written + bytes.size() > bodyBound())
        return failEarly(FailureKind::TooLarge, tooLargeText());
    errno = 0;
    if (!bytes.isEmpty() && d->sink->write(bytes) != bytes.size()) {
        const Failure failure = writeFailure(d->sink);
        return failEarly(failure.kind, failure.message);
    }
    d->written += bytes.size();
}

qint64 RommRequest::bodyBound() const
{
    if (d->maxBodyBytes < 0 || d->resumeFrom < 1 || !d->reply)
        return d->maxBodyBytes;
    // A server that ignores the range sends the whole from byte 0.
    const int status = d->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status == 206 ? d->maxBodyBytes : d->maxBodyBytes + d->resumeFrom;
}

QString RommRequest::tooLargeText() const
{
    const QString address = d->reply ? d->reply->url().toString(QUrl::RemoveUserInfo) : QString();
    return u"The answer from %1 is larger than %2 bytes"_s.arg(address,
                                                               QString::number(bodyBound()));
}

void RommRequest::checkDeclaredLength()
{
    if (!d->reply)
        return;
    d->stall.start();
    const QVariant declared = d->reply->header(QNetworkRequest::ContentLengthHeader);
    if (d->maxBodyBytes >= 0 && declared.isValid() && declared.toLongLong() > bodyBound())
        failEarly(FailureKind::TooLarge, tooLargeText());
}

void RommRequest::checkReceived(qint64 received)
{
    if (!d->reply)
        return;
    d->stall.start();
    if (d->maxBodyBytes >= 0 && received > bodyBound())
        failEarly(FailureKind::TooLarge, tooLargeText());
}

void RommRequest::stalled()
{
    if (!d->reply || d->finished || d->aborted)
        return;
    const QString address = d->reply->url().toString(QUrl::RemoveUserInfo);
    failEarly(FailureKind::TimedOut, u"%1 sent nothing for %2 seconds"_s.arg(
                                         address, QString::number(d->stall.interval() / 1000.0)));
}

void RommRequest::failEarly(FailureKind kind, const QString &message)
{
    if (d->reply)
        d->httpStatus = d->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    d->finished = true;
    d->failureKind = kind;
    d->stall.stop();
    detachReply();
    // Guarded, though a handler should delete the request with deleteLater().
    const QPointer<RommRequest> self(this);
    emit failed(d->httpStatus, message);
    if (self)
        deleteLater();
}

void RommRequest::complete()
{
    QNetworkReply *reply = d->reply;
    if (d->aborted || d->finished || !reply)
        return;
    d->finished = true;
    d->stall.stop();
    d->httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    // An answer to credentials that have since been replaced or cleared must neither sign the
    // user back in through its cookies nor sign the new credentials out through its status.
    if (d->destination == Destination::Server && d->session
        && d->session->credentialsEpoch() == d->epoch) {
        // The status first: it is judged on the state the request was sent in, and cookies of an
        // answer that cleared the credentials are then refused for the new epoch.
        d->session->notifyHttpStatus(d->httpStatus);
        d->session->takeCookiesFrom(reply, d->epoch);
    }

    QByteArray body;
    std::optional<Failure> sinkFailure;
    if (d->sink) {
        const QByteArray rest = reply->readAll();
        errno = 0;
        if (d->maxBodyBytes >= 0 && d->written + rest.size() > bodyBound())
            sinkFailure = Failure{FailureKind::TooLarge, tooLargeText()};
        else if (!rest.isEmpty() && d->sink->write(rest) != rest.size())
            sinkFailure = writeFailure(d->sink);
        // A buffered file shows a full disk only when it is flushed.
        else if (auto *file = qobject_cast<QFileDevice *>(d->sink);
                 file && file->isOpen() && !file->flush())
            sinkFailure = writeFailure(d->sink);
    } else {
        body = reply->readAll();
        if (d->maxBodyBytes >= 0 && body.size() > d->maxBodyBytes) {
            sinkFailure = Failure{FailureKind::TooLarge, tooLargeText()};
            body.clear();
        }
    }

    const QNetworkReply::NetworkError networkError = reply->error();
    const QString errorText = reply->errorString();
    d->reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();

    const QPointer<RommRequest> self(this);
    if (networkError != QNetworkReply::NoError) {
        emit failed(d->httpStatus, errorText);
    } else if (sinkFailure) {
        d->failureKind = sinkFailure->kind;
        emit failed(d->httpStatus, sinkFailure->message);
    } else if ((d->httpStatus >= 200 && d->httpStatus <= 299) || d->httpStatus == 0) {
        emit finished(body);
    } else {
        emit failed(d->httpStatus, u"Unexpected HTTP status %1"_s.arg(d->httpStatus));
    }
    if (self)
        deleteLater();
}

} // namespace Zarvo
