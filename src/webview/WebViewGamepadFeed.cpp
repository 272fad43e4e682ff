/*
 * Turns controller states into JSON and posts them to the page. updateActivity decides whether the
 * timer runs, and is called when the target, the source or the page's state changes; each tick
 * then runs publish, which builds the text with gamepadFeedJson. m_lastSent holds the text last
 * posted, so an unchanged state costs no message.
 */
#include "webview/WebViewGamepadFeed.h"
#include "support/LogCategories.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// Standard button i comes from this SDL button; -1 marks the two analogue triggers.
constexpr std::array<int, 17> kStandardToSdl = {0, 1, 2, 3,  9,  10, -1, -1, 4,
                                                6, 7, 8, 11, 12, 13, 14, 5};
// SDL and the standard layout number the four stick axes alike, so the map changes nothing.
constexpr std::array<int, 4> kStandardToSdlAxis = {0, 1, 2, 3};
constexpr int kLeftTriggerAxis = 4;
constexpr int kRightTriggerAxis = 5;

// Two decimals hide the small jitter of analogue values: 0.501 and 0.503 both give 0.5, and
// publish sees the same text.
double hundredths(double value)
{
    return std::round(value * 100.0) / 100.0;
}

} // namespace

QString gamepadFeedJson(const std::array<InputManager::GamepadState, 4> &padStates)
{
    QJsonArray pads;
    for (const InputManager::GamepadState &state : padStates) {
        if (!state.connected)
            continue;
        QJsonArray buttons;
        int trigger = 0;
        for (const int sdl : kStandardToSdl) {
            if (sdl >= 0) {
                buttons.append(state.buttons[size_t(sdl)] ? 1 : 0);
                continue;
            }
            // The first -1 in the table is standard button 6, the left trigger; the second is
            // button 7, the right one.
            const int axis = trigger++ == 0 ? kLeftTriggerAxis : kRightTriggerAxis;
            // A trigger reports a value from 0 to 1 and not just pressed or released: 16384 gives
            // 0.5, and a negative reading is held at 0.
            buttons.append(hundredths(std::clamp(state.axes[size_t(axis)] / 32767.0, 0.0, 1.0)));
        }
        QJsonArray axes;
        for (const int sdl : kStandardToSdlAxis) {
            const qint16 raw = state.axes[size_t(sdl)];
            // A signed 16-bit value reaches -32768 but only 32767, so each side has its own
            // divisor and both ends come out as exactly -1 and 1. A raw 3000 is about 0.09 and
            // falls into the dead zone.
            const double value = raw < 0 ? raw / 32768.0 : raw / 32767.0;
            // The dead zone keeps an idle stick from sending anything.
            axes.append(std::abs(value) < 0.1 ? 0.0 : hundredths(value));
        }
        // The index counts the pads added so far and is not the slot number: controllers in slots
        // 0 and 2 get the indexes 0 and 1.
        pads.append(
            QJsonObject{{u"index"_s, pads.size()},
                        {u"id"_s, state.name.isEmpty() ? u"Zarvo Controller"_s : state.name},
                        {u"axes"_s, axes},
                        {u"buttons"_s, buttons}});
    }
    const QJsonObject message{{u"type"_s, u"gamepad"_s}, {u"pads"_s, pads}};
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

WebViewGamepadFeed::WebViewGamepadFeed(QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    // The timer is only prepared here; updateActivity starts it.
    m_timer->setInterval(POLL_INTERVAL_MS);
    connect(m_timer, &QTimer::timeout, this, &WebViewGamepadFeed::publish);
}

void WebViewGamepadFeed::setTarget(WebViewController *target)
{
    if (target == m_target)
        return;
    // Cuts only the connections from the old target to this object; its other listeners stay
    // connected.
    if (m_target)
        disconnect(m_target, nullptr, this, nullptr);
    m_target = target;
    if (target) {
        connect(target, &WebViewController::readyChanged, this,
                &WebViewGamepadFeed::updateActivity);
        connect(target, &WebViewController::webVisibleChanged, this,
                &WebViewGamepadFeed::updateActivity);
    }
    emit targetChanged();
    updateActivity();
}

void WebViewGamepadFeed::setSource(InputManager *source)
{
    if (source == m_source)
        return;
    // The source needs no connections, because publish asks it for the states on each tick.
    m_source = source;
    emit sourceChanged();
    updateActivity();
}

void WebViewGamepadFeed::updateActivity()
{
    const bool wanted = m_target && m_source && m_target->isReady() && m_target->isWebVisible();
    if (wanted == m_timer->isActive())
        return;
    // The JSON text is never empty, so after this the first tick always posts, even with no
    // controller connected.
    m_lastSent.clear();
    if (wanted) {
        m_timer->start();
    } else {
        m_timer->stop();
        // One last message, built from default slot states, keeps the page from holding on to the
        // buttons it was last sent.
        if (m_target)
            m_target->postToPage(gamepadFeedJson({}));
    }
    emit activeChanged();
}

void WebViewGamepadFeed::publish()
{
    // Either object may have been destroyed since the timer started; its QPointer is then null.
    if (!m_target || !m_source)
        return;
    std::array<InputManager::GamepadState, 4> states;
    int connected = 0;
    for (int slot = 0; slot < 4; ++slot) {
        states[size_t(slot)] = m_source->getGamepadState(slot);
        connected += states[size_t(slot)].connected ? 1 : 0;
    }
    const QString json = gamepadFeedJson(states);
    if (json == m_lastSent)
        return;
    // m_lastSent is empty only before the first post of an active period, so this is logged once
    // per period.
    if (m_lastSent.isEmpty())
        qCInfo(zarvoWebView) << "WebViewGamepadFeed: feeding the page" << connected << "pad(s)";
    m_lastSent = json;
    m_target->postToPage(json);
}

} // namespace Zarvo
