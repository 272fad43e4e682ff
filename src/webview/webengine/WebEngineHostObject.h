#pragma once

#include <QObject>
#include <QString>

namespace Zarvo {

// What the page reaches over the web channel. Only the top document of the page knows the key the
// host gave its channel script; a message without it comes from a frame the host never trusted.
class WebEngineHostObject : public QObject
{
    Q_OBJECT

public:
    explicit WebEngineHostObject(QString key, QObject *parent = nullptr);

    Q_INVOKABLE void postMessage(const QString &json, const QString &key = {});
    [[nodiscard]] QString key() const { return m_key; }

signals:
    void messageReceived(QString json);

private:
    QString m_key;
};

} // namespace Zarvo
