#include "romm/client/RommRequest.h"

#include "romm/client/RommSession.h"

#include <QFileDevice>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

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
};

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
    if (session)
        d->epoch = session->credentialsEpoch();

    connect(reply, &QNetworkReply::redirected, this, &RommRequest::checkRedirect);
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64 total) { emit progress(received, total); });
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
    const QString baseHost = d->session ? d->session->baseUrl().host() : QString();
    const bool downgrade = reply->url().scheme() == "https"_L1 && target.scheme() == "http"_L1;
    const bool sameHost = !baseHost.isEmpty()
                       && target.host().compare(baseHost, Qt::CaseInsensitive) == 0 && !downgrade;
    // Following a 301, 302 or 303 turns a POST into a GET, whose 200 would then read as success
    // of a write that never happened.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool keepsMethod = !d->isPost || status == 307 || status == 308;
    if (sameHost && keepsMethod) {
        emit reply->redirectAllowed();
        return;
    }
    const char *why = downgrade ? "-- downgrades to http"
                    : !sameHost ? "-- credentials would have followed it"
                                : "-- a POST would turn into a GET";
    qWarning() << "RommClient: refusing a redirect from" << baseHost << "to" << target.host()
               << why;
    reply->abort();
}

void RommRequest::writeToSink()
{
    if (!d->reply || !d->sink)
        return;
    const QByteArray bytes = d->reply->readAll();
    if (!bytes.isEmpty() && d->sink->write(bytes) != bytes.size())
        failSink(u"Could not write the download: %1"_s.arg(d->sink->errorString()));
}

void RommRequest::failSink(const QString &reason)
{
    if (d->reply)
        d->httpStatus = d->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    d->finished = true;
    detachReply();
    // Guarded, though a handler should delete the request with deleteLater().
    const QPointer<RommRequest> self(this);
    emit failed(d->httpStatus, reason);
    if (self)
        deleteLater();
}

void RommRequest::complete()
{
    QNetworkReply *reply = d->reply;
    if (d->aborted || d->finished || !reply)
        return;
    d->finished = true;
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
    QString sinkError;
    if (d->sink) {
        const QByteArray rest = reply->readAll();
        if (!rest.isEmpty() && d->sink->write(rest) != rest.size())
            sinkError = d->sink->errorString();
        // A buffered file shows a full disk only when it is flushed.
        if (auto *file = qobject_cast<QFileDevice *>(d->sink);
            sinkError.isEmpty() && file && file->isOpen() && !file->flush())
            sinkError = file->errorString();
    } else {
        body = reply->readAll();
    }

    const QNetworkReply::NetworkError networkError = reply->error();
    const QString errorText = reply->errorString();
    d->reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();

    const QPointer<RommRequest> self(this);
    if (networkError != QNetworkReply::NoError)
        emit failed(d->httpStatus, errorText);
    else if (!sinkError.isEmpty())
        emit failed(d->httpStatus, u"Could not write the download: %1"_s.arg(sinkError));
    else if ((d->httpStatus >= 200 && d->httpStatus <= 299) || d->httpStatus == 0)
        emit finished(body);
    else
        emit failed(d->httpStatus, u"Unexpected HTTP status %1"_s.arg(d->httpStatus));
    if (self)
        deleteLater();
}

} // namespace Zarvo
