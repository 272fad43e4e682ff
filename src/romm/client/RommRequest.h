#pragma once

#include "support/Failure.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QIODevice;
class QNetworkReply;

namespace Zarvo {

class RommSession;

/// One HTTP request in flight. It streams its body into an optional sink (owned by the caller,
/// kept open until the request ends), ends with exactly one of finished or failed, unless aborted,
/// and then deletes itself: hold it in a QPointer. An answer larger than its bound, or a link
/// that carries nothing for the transfer timeout, ends it in failed. GUI thread only.
class RommRequest : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Requests come from RommClient")

public:
    /// Where the request goes. An external one never tells the session its status nor touches
    /// its cookies: a foreign host's 401 says nothing about the user's credentials.
    enum class Destination { Server, External };

    /// What an answer kept in memory, an API answer, may hold at most.
    static constexpr qint64 kMaxAnswerBytes = qint64(32) * 1024 * 1024;
    /// How long a request may go without a byte either way before it fails.
    static constexpr int kDefaultTransferTimeoutMs = 30'000;

    RommRequest(QNetworkReply *reply, RommSession *session, QIODevice *sink, QObject *parent,
                Destination destination = Destination::Server);
    ~RommRequest() override;

    /// The most bytes the body may have, checked against its declared length and as it arrives;
    /// negative for no bound. Without a sink it starts at kMaxAnswerBytes, with one unbounded.
    /// For a request that resumes, it counts from the resume offset: an answer that ignores the
    /// range and sends everything may be longer by that offset.
    void setMaxBodyBytes(qint64 bytes);
    qint64 maxBodyBytes() const;
    void setTransferTimeout(int milliseconds);

    /// Silent: neither finished nor failed follows, and the sink receives nothing more.
    Q_INVOKABLE void abort();
    bool isFinished() const;
    /// 0 until the answer has ended, and when there was no HTTP answer.
    int httpStatus() const;
    /// The kind of failure that failed reported; for a handler of that signal.
    FailureKind failureKind() const;

signals:
    void finished(const QByteArray &body);
    void failed(int httpStatus, const QString &error);
    /// `total` is negative when the answer gives no size.
    void progress(qlonglong received, qlonglong total);

private:
    struct Private;
    std::unique_ptr<Private> d;

    void checkRedirect(const QUrl &target);
    void writeToSink();
    void checkDeclaredLength();
    void checkReceived(qint64 received);
    void stalled();
    void complete();
    void failEarly(FailureKind kind, const QString &message);
    QString tooLargeText() const;
    qint64 bodyBound() const;
    void detachReply();
};

} // namespace Zarvo
