#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QIODevice;
class QNetworkReply;

namespace Zarvo {

class RommSession;

/// One HTTP request in flight. It streams its body into an optional sink (owned by the caller,
/// kept open until the request ends), ends with exactly one of finished or failed, unless aborted,
/// and then deletes itself: hold it in a QPointer. GUI thread only.
class RommRequest : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Requests come from RommClient")

public:
    /// Where the request goes. An external one never tells the session its status nor touches
    /// its cookies: a foreign host's 401 says nothing about the user's credentials.
    enum class Destination { Server, External };

    RommRequest(QNetworkReply *reply, RommSession *session, QIODevice *sink, QObject *parent,
                Destination destination = Destination::Server);
    ~RommRequest() override;

    /// Silent: neither finished nor failed follows, and the sink receives nothing more.
    Q_INVOKABLE void abort();
    bool isFinished() const;
    /// 0 until the answer has ended, and when there was no HTTP answer.
    int httpStatus() const;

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
    void complete();
    void failSink(const QString &reason);
    void detachReply();
};

} // namespace Zarvo
