/*
 * Turns the menu actions of an input manager into key events for a window. setSource connects the
 * manager's menuActionPressed to sendAction, which maps the action through keyForAction and sends
 * the press and release. The active flag is kept here and pushed to whichever manager is the
 * source, so source, target and active may be set in any order.
 */
#include "input/MenuNavigator.h"

#include "input/InputManager.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWindow>

namespace Zarvo {

struct MenuNavigator::Private
{
    QPointer<InputManager> source;
    QPointer<QWindow> target;
    bool active = false;
};

MenuNavigator::MenuNavigator(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
}

MenuNavigator::~MenuNavigator()
{
    if (d->active && d->source)
        d->source->setMenuNavigationEnabled(false);
}

InputManager *MenuNavigator::source() const
{
    return d->source;
}

void MenuNavigator::setSource(InputManager *source)
{
    if (d->source == source && (source || d->source.isNull()))
        return;
    if (d->source) {
        // Without the disconnect, actions of the old source would still be sent as keys from here.
        d->source->disconnect(this);
        d->source->setMenuNavigationEnabled(false);
    }
    d->source = source;
    if (source) {
        connect(source, &InputManager::menuActionPressed, this, &MenuNavigator::sendAction);
        source->setMenuNavigationEnabled(d->active);
    }
    emit sourceChanged();
}

bool MenuNavigator::isActive() const
{
    return d->active;
}

void MenuNavigator::setActive(bool active)
{
    if (d->active == active)
        return;
    d->active = active;
    if (d->source)
        d->source->setMenuNavigationEnabled(active);
    emit activeChanged();
}

QWindow *MenuNavigator::target() const
{
    return d->target;
}

void MenuNavigator::setTarget(QWindow *window)
{
    if (d->target == window && (window || d->target.isNull()))
        return;
    d->target = window;
    emit targetChanged();
}

int MenuNavigator::keyForAction(int action)
{
    static constexpr int keys[] = {Qt::Key_Up,     Qt::Key_Down,    Qt::Key_Left,
                                   Qt::Key_Right,  Qt::Key_Return,  Qt::Key_Escape,
                                   Qt::Key_PageUp, Qt::Key_PageDown};
    // An action is an index into the table, so the order of the keys must match the action
    // numbers: 4 gives Return, while -1 and 8 give 0, which sendAction takes as nothing to send.
    return action >= 0 && action < int(std::size(keys)) ? keys[action] : 0;
}

void MenuNavigator::sendAction(int action)
{
    const int key = keyForAction(action);
    if (key == 0)
        return;
    QWindow *window = d->target ? d->target.data() : QGuiApplication::focusWindow();
    if (!window)
        return;
    const QPointer<QWindow> alive = window;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QGuiApplication::sendEvent(window, &press);
    // The press may have closed the window.
    if (alive) {
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QGuiApplication::sendEvent(window, &release);
    }
    // Reported even when the window closed on the press and got no release.
    emit keySent(key);
}

} // namespace Zarvo
