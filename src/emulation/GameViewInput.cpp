#include "emulation/GameView.h"

#include "input/InputManager.h"
#include "input/InputMapping.h"
#include "input/LibretroInputAdapter.h"
#include "support/LogCategories.h"

#include <QDebug>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <utility>

namespace Zarvo {

namespace {

// A core that takes typed keys through its keyboard callback skips reading the keyboard's state,
// so every press and release goes to it as well, with the character typed and the modifiers.
void tellCore(LibretroInputAdapter *adapter, bool down, int qtKey, const QString &text,
              Qt::KeyboardModifiers modifiers)
{
    if (!adapter || !adapter->hasKeyboardCallback())
        return;
    quint16 held = 0;
    if (modifiers & Qt::ShiftModifier)
        held |= RETROKMOD_SHIFT;
    if (modifiers & Qt::ControlModifier)
        held |= RETROKMOD_CTRL;
    if (modifiers & Qt::AltModifier)
        held |= RETROKMOD_ALT;
    if (modifiers & Qt::MetaModifier)
        held |= RETROKMOD_META;
    const QList<uint> characters = text.toUcs4();
    adapter->sendKeyboardEvent(down, InputMapping::qtKeyToRetroKey(qtKey),
                               down ? characters.value(0) : 0, held);
}

// Where a held key is recorded: under its scan code, or, when the system gives none, under its
// key code, so that losing the focus still lets go of it.
quint64 heldKeyId(const QKeyEvent *event)
{
    if (const quint32 scanCode = event->nativeScanCode())
        return scanCode;
    return (quint64(1) << 32) | quint32(event->key());
}

} // namespace

void GameView::keyPressEvent(QKeyEvent *event)
{
    event->accept();
    if (event->isAutoRepeat()) {
        // A held key types again, as on a computer: a press without a release between.
        {
            // The core's keyboard callback is its own code.
            const CoreCall call(*this);
            tellCore(m_legacyInputAdapter.get(), true, event->key(), event->text(),
                     event->modifiers());
        }
        return;
    }
    qCDebug(zarvoInput) << "GameView::keyPressEvent - Key:" << event->key() << "(" << event->text()
                        << ")";
    m_heldKeys.insert(heldKeyId(event), event->key());
    m_inputManager->setKeyState(event->key(), true);
    const CoreCall call(*this);
    tellCore(m_legacyInputAdapter.get(), true, event->key(), event->text(), event->modifiers());
}

void GameView::keyReleaseEvent(QKeyEvent *event)
{
    event->accept();
    if (event->isAutoRepeat())
        return;
    int key = event->key();
    const auto held = m_heldKeys.constFind(heldKeyId(event));
    if (held != m_heldKeys.cend()) {
        key = held.value();
        m_heldKeys.erase(held);
    }
    m_inputManager->setKeyState(key, false);
    const CoreCall call(*this);
    tellCore(m_legacyInputAdapter.get(), false, key, QString(), event->modifiers());
}

void GameView::releaseHeldKeys()
{
    // Whatever the core was told is held must be let go, or it stays pressed for it.
    const QHash<quint64, int> keys = std::exchange(m_heldKeys, {});
    m_inputManager->clearKeyboardState();
    if (keys.isEmpty() || !m_legacyInputAdapter || !m_legacyInputAdapter->hasKeyboardCallback())
        return;
    // Qt is still delivering the focus change to this item: a host that ends the session or
    // deletes the view on what the core says would do it under that delivery. The core hears of
    // the release from the event loop, while the game it was pressed in is still loaded.
    const quint64 game = m_gamesLoaded;
    QMetaObject::invokeMethod(
        this,
        [this, keys, game] {
            if (game != m_gamesLoaded || !isGameLoaded())
                return;
            const CoreCall call(*this);
            for (const int key : keys)
                tellCore(m_legacyInputAdapter.get(), false, key, QString(), Qt::NoModifier);
        },
        Qt::QueuedConnection);
}

void GameView::focusInEvent(QFocusEvent *event)
{
    qCDebug(zarvoEmulation) << "GameView: Focus gained";
    QQuickItem::focusInEvent(event);
}

void GameView::focusOutEvent(QFocusEvent *event)
{
    qCDebug(zarvoEmulation) << "GameView: Focus lost";
    if (m_mouseGrabbed) {
        setKeepMouseGrab(false);
        m_mouseGrabbed = false;
        unsetCursor();
    }
    QQuickItem::focusOutEvent(event);
    releaseHeldKeys();
}

void GameView::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    m_inputManager->setMouseButton(event->button(), true);
    m_inputManager->setMousePosition(event->position());
    if (m_running && !m_mouseGrabbed) {
        setKeepMouseGrab(true);
        m_mouseGrabbed = true;
        setCursor(Qt::BlankCursor);
    }
}

void GameView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    m_inputManager->setMouseButton(event->button(), false);
}

void GameView::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    const QPointF position = event->position();
    m_inputManager->addMouseDelta(position - m_lastMousePos);
    m_inputManager->setMousePosition(position);
    m_lastMousePos = position;
}

void GameView::wheelEvent(QWheelEvent *event)
{
    event->accept();
    // A notch is 120. QPoint's division rounds, which made a half step a whole one; whole steps
    // are counted toward zero, and what is left waits for the next turn of the same wheel.
    const QPoint total = m_wheelRest + event->angleDelta();
    const QPoint steps(total.x() / 120, total.y() / 120);
    m_wheelRest = QPoint(total.x() % 120, total.y() % 120);
    m_inputManager->addMouseWheel(steps.y(), steps.x());
}

void GameView::hoverMoveEvent(QHoverEvent *event)
{
    event->accept();
    if (!m_mouseGrabbed)
        m_inputManager->setMousePosition(event->position());
    m_lastMousePos = event->position();
}

void GameView::setMenuNavigationEnabled(bool enabled)
{
    m_inputManager->setMenuNavigationEnabled(enabled);
}

} // namespace Zarvo
