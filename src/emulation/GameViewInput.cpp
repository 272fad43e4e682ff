#include "emulation/GameView.h"

#include "input/InputManager.h"

#include <QDebug>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace Zarvo {

void GameView::keyPressEvent(QKeyEvent *event)
{
    event->accept();
    if (event->isAutoRepeat())
        return;
    qCDebug(zarvoInput) << "GameView::keyPressEvent - Key:" << event->key() << "(" << event->text()
                        << ")";
    if (const quint32 scanCode = event->nativeScanCode())
        m_heldKeys.insert(scanCode, event->key());
    m_inputManager->setKeyState(event->key(), true);
}

void GameView::keyReleaseEvent(QKeyEvent *event)
{
    event->accept();
    if (event->isAutoRepeat())
        return;
    int key = event->key();
    if (const quint32 scanCode = event->nativeScanCode()) {
        const auto held = m_heldKeys.constFind(scanCode);
        if (held != m_heldKeys.cend()) {
            key = held.value();
            m_heldKeys.erase(held);
        }
    }
    m_inputManager->setKeyState(key, false);
}

void GameView::releaseHeldKeys()
{
    m_heldKeys.clear();
    m_inputManager->clearKeyboardState();
}

void GameView::focusInEvent(QFocusEvent *event)
{
    qDebug() << "GameView: Focus gained";
    QQuickItem::focusInEvent(event);
}

void GameView::focusOutEvent(QFocusEvent *event)
{
    qDebug() << "GameView: Focus lost";
    releaseHeldKeys();
    if (m_mouseGrabbed) {
        setKeepMouseGrab(false);
        m_mouseGrabbed = false;
        unsetCursor();
    }
    QQuickItem::focusOutEvent(event);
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
    const QPoint steps = event->angleDelta() / 120;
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
