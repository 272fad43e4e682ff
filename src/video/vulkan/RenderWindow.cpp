/*
 * Sets up a Vulkan-capable window, tracks the surface Qt makes for it, and hands input to the
 * parent window. initialize() must succeed before createVulkanSurface(), exposeEvent() or
 * resizeEvent() do any surface work, since all three test m_initialized. From then on m_surface
 * decides what happens: an expose without a surface makes one, a resize with one asks for a
 * rebuild, and the loss of the native window clears it. Input takes a separate path that needs
 * only a parent and does nothing without one.
 */
#include "video/vulkan/RenderWindow.h"
#include "support/LogCategories.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPlatformSurfaceEvent>
#include <QPointingDevice>
#include <QVulkanInstance>

#include <cmath>

namespace Zarvo {

RenderWindow::RenderWindow(QWindow *parent)
    : QWindow(parent)
{
    // Has to be set before create() in initialize(), because the native window is made for the
    // surface type known at that time.
    setSurfaceType(QSurface::VulkanSurface);
    if (parent) {
        // Keys and clicks are passed on to the window below, which keeps the focus: were a click
        // to move it here, the item below would lose its grab and never see the button let go.
        Qt::WindowFlags flags = Qt::WindowDoesNotAcceptFocus;
        if (QGuiApplication::platformName().contains(QLatin1String("wayland"), Qt::CaseInsensitive))
            qCDebug(zarvoVulkan)
                << "RenderWindow: Wayland detected, not using FramelessWindowHint for "
                   "better compositing";
        else
            flags |= Qt::FramelessWindowHint;
        setFlags(flags);
    }
    // Puts the window above its siblings, so that the picture is not covered by them.
    raise();
}

RenderWindow::~RenderWindow()
{
    // The warning matters because event() can no longer help here: once ~QWindow runs, the
    // overrides of this class are gone and surfaceAboutToBeDestroyed() is not emitted for the
    // native window's end.
    if (m_surface != VK_NULL_HANDLE)
        qCWarning(zarvoVulkan) << "RenderWindow destroyed with active Vulkan surface - call "
                                  "destroyVulkanSurface() first";
}

bool RenderWindow::initialize(QVulkanInstance *instance)
{
    if (!instance || !instance->isValid()) {
        qCWarning(zarvoVulkan) << "RenderWindow::initialize - Invalid QVulkanInstance";
        return false;
    }
    m_vulkanInstance = instance;
    // surfaceForWindow() finds the instance through the window, so this must come before any
    // surface is asked for.
    setVulkanInstance(instance);
    create();
    // Not being exposed yet is no failure: exposeEvent() makes the surface later if nobody has by
    // then.
    if (!isExposed())
        qCDebug(zarvoVulkan) << "RenderWindow::initialize - Window created but not yet exposed";
    m_initialized = true;
    // Recorded so that a later resize event that reports this same size does not cause a rebuild.
    m_lastSize = size();
    qCDebug(zarvoVulkan) << "RenderWindow::initialize - Success, size:" << m_lastSize;
    return true;
}

VkSurfaceKHR RenderWindow::createVulkanSurface()
{
    if (!m_initialized) {
        qCWarning(zarvoVulkan) << "RenderWindow::createVulkanSurface - Window not initialized";
        return VK_NULL_HANDLE;
    }
    // Repeated calls are harmless: they return the handle already held, so exposeEvent() and
    // outside callers need not agree on who comes first.
    if (m_surface != VK_NULL_HANDLE) {
        qCDebug(zarvoVulkan) << "RenderWindow::createVulkanSurface - Surface already exists";
        return m_surface;
    }
    if (!m_vulkanInstance) {
        qCWarning(zarvoVulkan) << "RenderWindow::createVulkanSurface - No Vulkan instance";
        return VK_NULL_HANDLE;
    }
    const VkSurfaceKHR surface = QVulkanInstance::surfaceForWindow(this);
    if (surface == VK_NULL_HANDLE) {
        qCWarning(zarvoVulkan) << "RenderWindow::createVulkanSurface - Qt surfaceForWindow failed";
        return VK_NULL_HANDLE;
    }
    m_surface = surface;
    qCDebug(zarvoVulkan) << "RenderWindow::createVulkanSurface - Success, surface:"
                         << static_cast<const void *>(m_surface);
    return m_surface;
}

void RenderWindow::destroyVulkanSurface(VkInstance instance)
{
    if (m_surface == VK_NULL_HANDLE || instance == VK_NULL_HANDLE)
        return;
    // Qt owns the surface and destroys it with the native window; releasing it here would free
    // it twice.
    qCDebug(zarvoVulkan) << "RenderWindow::destroyVulkanSurface - Destroying surface:"
                         << static_cast<const void *>(m_surface);
    // With the handle cleared, the next expose or createVulkanSurface() call asks Qt for the
    // surface again.
    m_surface = VK_NULL_HANDLE;
}

void RenderWindow::updateGeometry(const QRectF &rect, qreal devicePixelRatio)
{
    const int x = int(rect.x());
    const int y = int(rect.y());
    // Fractions are cut off and each side is at least 1: a rect at 10.7, 20.2 of 0.4 x 300.9
    // becomes 10, 20, 1 x 300.
    const int w = std::max(1, int(rect.width()));
    const int h = std::max(1, int(rect.height()));
    if (geometry() == QRect(x, y, w, h))
        return;
    setGeometry(x, y, w, h);
    qCDebug(zarvoVulkan) << "RenderWindow::updateGeometry - Updated to:" << x << y << w << h
                         << "DPR:" << devicePixelRatio;
}

QSize RenderWindow::pixelSize() const
{
    const qreal ratio = devicePixelRatio();
    // At a ratio of 1.5, a window of 601 x 400 gives 901.5 x 600 and so 902 x 600.
    return QSize(int(std::lround(width() * ratio)), int(std::lround(height() * ratio)));
}

bool RenderWindow::event(QEvent *event)
{
    if (event->type() == QEvent::PlatformSurface
        && static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType()
               == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed
        && m_surface != VK_NULL_HANDLE) {
        // Emitted while m_surface is still set and before QWindow handles the event, so a directly
        // connected slot can still read the handle and stop using it in time.
        emit surfaceAboutToBeDestroyed();
        // Qt releases it with the native window.
        m_surface = VK_NULL_HANDLE;
    }
    return QWindow::event(event);
}

void RenderWindow::exposeEvent(QExposeEvent *event)
{
    QWindow::exposeEvent(event);
    // An expose while a surface exists changes nothing. Only the first one after initialize(), or
    // one after the surface was dropped, goes on.
    if (!isExposed() || !m_initialized || m_surface != VK_NULL_HANDLE)
        return;
    qCDebug(zarvoVulkan) << "RenderWindow::exposeEvent - Creating Vulkan surface";
    createVulkanSurface();
    emit surfaceRecreationNeeded();
}

void RenderWindow::resizeEvent(QResizeEvent *event)
{
    QWindow::resizeEvent(event);
    if (!m_initialized || m_surface == VK_NULL_HANDLE)
        return;
    const QSize size = event->size();
    // Empty sizes are ignored and not remembered, so going from 800 x 600 to 0 x 0 and back asks
    // for no rebuild.
    if (size == m_lastSize || size.width() < 1 || size.height() < 1)
        return;
    m_lastSize = size;
    qCDebug(zarvoVulkan) << "RenderWindow::resizeEvent - Size changed to:" << size
                         << "pixels:" << pixelSize();
    emit surfaceRecreationNeeded();
}

void RenderWindow::focusInEvent(QFocusEvent *event)
{
    QWindow::focusInEvent(event);
    // Keyboard focus belongs to the window that holds the game item.
    if (QWindow *below = parent())
        below->requestActivate();
}

void RenderWindow::keyPressEvent(QKeyEvent *event)
{
    if (QWindow *below = parent())
        QCoreApplication::sendEvent(below, event);
}

void RenderWindow::keyReleaseEvent(QKeyEvent *event)
{
    if (QWindow *below = parent())
        QCoreApplication::sendEvent(below, event);
}

void RenderWindow::wheelEvent(QWheelEvent *event)
{
    if (QWindow *below = parent())
        QCoreApplication::sendEvent(below, event);
}

void RenderWindow::mousePressEvent(QMouseEvent *event)
{
    forwardMouse(event);
}

void RenderWindow::mouseReleaseEvent(QMouseEvent *event)
{
    forwardMouse(event);
}

void RenderWindow::mouseMoveEvent(QMouseEvent *event)
{
    forwardMouse(event);
}

void RenderWindow::forwardMouse(QMouseEvent *event)
{
    QWindow *below = parent();
    if (!below)
        return;
    // The position is relative to this window and must become relative to the one below, by way of
    // global coordinates. With this window at 100, 50 inside its parent, a click at 10, 5 arrives
    // there as 110, 55.
    const QPointF local = below->mapFromGlobal(mapToGlobal(event->position()));
    QMouseEvent forwarded(event->type(), local, event->globalPosition(), event->button(),
                          event->buttons(), event->modifiers(),
                          QPointingDevice::primaryPointingDevice());
    // sendEvent() delivers before it returns, which is why the event can live on the stack.
    QCoreApplication::sendEvent(below, &forwarded);
}

} // namespace Zarvo
