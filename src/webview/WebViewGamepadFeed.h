#pragma once

#include "input/InputManager.h"
#include "webview/WebViewController.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QTimer>

#include <array>

namespace Zarvo {

/// The gamepad message for the page: the connected slots in the W3C "standard" layout.
[[nodiscard]] QString gamepadFeedJson(const std::array<InputManager::GamepadState, 4> &padStates);

// Mirrors the controllers into the library page, whose own gamepad list may see none of them:
// while the page is ready and shown it reads the four slots every 16 ms and posts them when they
// changed. GUI thread only.
class WebViewGamepadFeed : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Zarvo::WebViewController *target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(Zarvo::InputManager *source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)

public:
    static constexpr int POLL_INTERVAL_MS = 16;

    explicit WebViewGamepadFeed(QObject *parent = nullptr);

    [[nodiscard]] WebViewController *target() const { return m_target; }
    void setTarget(WebViewController *target);
    [[nodiscard]] InputManager *source() const { return m_source; }
    void setSource(InputManager *source);
    [[nodiscard]] bool isActive() const { return m_timer->isActive(); }

signals:
    void targetChanged();
    void sourceChanged();
    void activeChanged();

private:
    void updateActivity();
    void publish();

    QPointer<WebViewController> m_target;
    QPointer<InputManager> m_source;
    QTimer *m_timer;
    QString m_lastSent;
};

} // namespace Zarvo
