#include "emulation/GameView.h"

#include "emulation/EnvironmentHandler.h"
#include "emulation/Game.h"
#include "input/LibretroInputAdapter.h"
#include "support/LogCategories.h"
#include "video/gl/GlPresenter.h"
#include "video/gl/GlRenderWindow.h"
#include "video/gl/OpenGLRenderer.h"
#include "video/vulkan/RenderWindow.h"
#include "video/vulkan/VulkanRenderer.h"

#include <QDebug>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGSimpleRectNode>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace Zarvo {

namespace {

constexpr QSize kFallbackSize(640, 480);

} // namespace

GlRenderWindow *GameView::glRenderWindow() const
{
    return m_glRenderWindow.get();
}

RenderWindow *GameView::renderWindow() const
{
    return m_renderWindow.get();
}

QSize GameView::presentationPixelSize() const
{
    if (m_renderWindow) {
        const QSize size = m_renderWindow->pixelSize();
        if (size.width() > 0 && size.height() > 0)
            return size;
    }
    if (m_glRenderWindow) {
        const QSize size = m_glRenderWindow->pixelSize();
        if (size.width() > 0 && size.height() > 0)
            return size;
    }
    const QQuickWindow *top = window();
    if (!top)
        return kFallbackSize;
    const int w = int(width());
    const int h = int(height());
    if (w <= 0 || h <= 0)
        return kFallbackSize;
    const qreal ratio = top->devicePixelRatio();
    return QSize(int(w * ratio), int(h * ratio));
}

QSize GameView::hardwareFramebufferSize() const
{
    if (!m_game || !m_game->isLoaded())
        return kFallbackSize;
    return QSize(int(std::max({m_game->maxWidth(), m_game->baseWidth(), 1u})),
                 int(std::max({m_game->maxHeight(), m_game->baseHeight(), 1u})));
}

void GameView::placeNewWindow(QWindow *native)
{
    const QPointF position = mapToScene(QPointF(0, 0));
    const int w = int(width()) > 0 ? int(width()) : kFallbackSize.width();
    const int h = int(height()) > 0 ? int(height()) : kFallbackSize.height();
    native->setGeometry(int(position.x()), int(position.y()), w, h);
}

void GameView::syncRenderWindowVisibility()
{
    if (m_renderWindow) {
        const QQuickWindow *top = window();
        const bool wanted = top && m_nativeWindowVisible && top->isVisible();
        if (wanted != m_renderWindow->isVisible()) {
            m_renderWindow->setVisible(wanted);
            if (wanted)
                m_renderWindow->raise();
        }
        // Hidden, the swapchain is given up so that the interface below can be seen.
        syncVulkanDisplay(wanted);
    }
    if (!m_glRenderWindow)
        return;
    const QQuickWindow *top = window();
    const bool wanted = top && m_nativeWindowVisible && top->isVisible();
    if (wanted == m_glRenderWindow->isVisible())
        return;
    m_glRenderWindow->setVisible(wanted);
    if (wanted) {
        m_glRenderWindow->raise();
        repaintStill();
    }
}

void GameView::setNativeWindowVisible(bool visible)
{
    if (visible == m_nativeWindowVisible)
        return;
    m_nativeWindowVisible = visible;
    syncRenderWindowVisibility();
    emit nativeWindowVisibleChanged();
}

void GameView::updateNativeChildWindowGeometry()
{
    if (m_renderWindow && window() && int(width()) > 0 && int(height()) > 0) {
        const QPointF position = mapToScene(QPointF(0, 0));
        const QSize before = m_renderWindow->pixelSize();
        m_renderWindow->updateGeometry(QRectF(position, QSizeF(width(), height())),
                                       window()->devicePixelRatio());
        const QSize after = m_renderWindow->pixelSize();
        if (after != before && after.width() > 0 && after.height() > 0
            && m_vulkanRenderer->hasSwapchain()) {
            qCInfo(zarvoEmulation) << "GameView: render window resized from" << before << "to"
                                   << after << "- recreating swapchain";
            m_vulkanRenderer->recreateSwapchain(uint32_t(after.width()), uint32_t(after.height()));
        }
    }
    if (!m_glRenderWindow || !window())
        return;
    const QPointF position = mapToScene(QPointF(0, 0));
    const int w = int(width());
    const int h = int(height());
    if (w > 0 && h > 0)
        m_glRenderWindow->setGeometry(int(position.x()), int(position.y()), w, h);
}

void GameView::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry != oldGeometry) {
        updateNativeChildWindowGeometry();
        updatePictureRect();
    }
}

void GameView::onWindowChanged(QQuickWindow *top)
{
    if (m_watchedWindow)
        disconnect(m_watchedWindow, &QWindow::visibleChanged, this, nullptr);
    m_watchedWindow = top;
    // The picture's native window follows the item: left in the window the item left, it would go
    // when that window goes, under the session that draws into it.
    if (!top)
        syncRenderWindowVisibility();
    for (QWindow *native : {static_cast<QWindow *>(m_renderWindow.get()),
                            static_cast<QWindow *>(m_glRenderWindow.get())}) {
        if (native && native->parent() != top) {
            qCInfo(zarvoEmulation) << "GameView: moving the picture's window into" << top;
            native->setParent(top);
        }
    }
    if (!top)
        return;
    qCDebug(zarvoEmulation) << "GameView::onWindowChanged - new window:" << top;
    // A game loaded before its window was shown would otherwise stay hidden.
    connect(top, &QWindow::visibleChanged, this, [this] { syncRenderWindowVisibility(); });
    updateNativeChildWindowGeometry();
    syncRenderWindowVisibility();
}

void GameView::logPresentationSurfacePlacement(const QPointF &position, const QSize &size) const
{
    const QSize topLevel = window() ? window()->size() : QSize(-1, -1);
    const bool covers = topLevel.width() > 0 && topLevel.height() > 0
                     && std::abs(float(position.x())) < 1e-5f
                     && std::abs(float(position.y())) < 1e-5f && topLevel == size;
    qCInfo(zarvoEmulation)
        << "GameView: presentation surface" << size << "at" << position << "within top-level"
        << topLevel
        << (covers ? "- covers it"
                   : "- inset, so a flip-to-display compositor (gamescope) cannot expose HDR "
                     "colour spaces on it");
}

QSGNode *GameView::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    // Runs while the GUI thread waits for the scene graph, so the swapchain cannot change here.
    const bool swapchain = m_vulkanRenderer->hasSwapchain();
    if (!swapchain && !isGameLoaded()) {
        delete oldNode;
        return nullptr;
    }
    // A node keeps the colour it was made with: once a swapchain's window is hidden to let the
    // interface be seen, what lies under the item shows instead of a black hole.
    if (auto *node = dynamic_cast<QSGSimpleRectNode *>(oldNode)) {
        node->setRect(boundingRect());
        return node;
    }
    delete oldNode;
    return new QSGSimpleRectNode(boundingRect(), swapchain ? Qt::transparent : Qt::black);
}

void GameView::onCoreGeometryChanged(const retro_game_geometry &geometry)
{
    const unsigned w = geometry.base_width ? geometry.base_width : geometry.max_width;
    const unsigned h = geometry.base_height ? geometry.base_height : geometry.max_height;
    if (w == 0 || h == 0)
        return;
    qCDebug(zarvoEmulation) << "GameView: Geometry changed, frame is" << w << "x" << h;
    // The renderer takes the geometry's size now, so a later frame of the old size must be
    // announced to it again.
    m_envHandler->forgetHardwareFrameSize();
    m_vulkanRenderer->setCurrentImageSize(QSize(int(w), int(h)));
    // A ratio the user chose stays; the core's applies only while there is none.
    if (geometry.aspect_ratio > 0 && m_display.aspectRatio <= 0) {
        m_vulkanRenderer->setGameAspectRatio(geometry.aspect_ratio);
        qCDebug(zarvoEmulation) << "GameView: Updated aspect ratio from core:"
                                << geometry.aspect_ratio;
    }
    if (m_glPresenter) {
        m_glPresenter->setCurrentImageSize(QSize(int(w), int(h)));
        if (geometry.aspect_ratio > 0)
            m_glPresenter->setGameAspectRatio(geometry.aspect_ratio);
        updatePictureRect();
    }
    // A core that announces larger frames would otherwise draw past its framebuffer's edge.
    if (m_openGLRenderer && m_openGLRenderer->isInitialized()) {
        const QSize needed = hardwareFramebufferSize();
        const QSize current = m_openGLRenderer->currentFrameSize();
        if (needed.width() > current.width() || needed.height() > current.height()) {
            qCInfo(zarvoEmulation)
                << "GameView: growing the core framebuffer from" << current << "to" << needed;
            m_openGLRenderer->resize(unsigned(needed.width()), unsigned(needed.height()));
        }
    }
}

void GameView::followOrientation(Qt::ScreenOrientation orientation)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen || !m_glPresenter)
        return;
    m_glPresenter->setRotation(screen->angleBetween(screen->primaryOrientation(), orientation));
    updatePictureRect();
    if (m_glRenderWindow)
        m_glRenderWindow->requestUpdate();
}

void GameView::followPictureRect(const QRect &picture, const QSize &target)
{
    if (!m_legacyInputAdapter || target.width() <= 0 || target.height() <= 0)
        return;
    // Touch and light gun aim at the picture, which the window holds in device pixels.
    const qreal sx = width() / target.width();
    const qreal sy = height() / target.height();
    m_legacyInputAdapter->setPictureRect(
        QRectF(picture.x() * sx, picture.y() * sy, picture.width() * sx, picture.height() * sy));
}

void GameView::followSwapchainPicture(const QRect &picture, const QSize &target)
{
    // A report queued before the game ended belongs to no picture on screen.
    if (!m_vulkanRenderer->hasSwapchain() || m_glPresenter)
        return;
    m_swapchainPicture = picture;
    m_swapchainTarget = target;
    followPictureRect(picture, target);
}

void GameView::repaintStill()
{
    // Running games draw on their next frame; a still one has to be drawn again here.
    if (m_glPresenter && m_glPresenter->hasPendingFrame() && (m_paused || !m_running))
        m_glPresenter->present();
}

void GameView::updatePictureRect()
{
    if (!m_legacyInputAdapter)
        return;
    if (!m_glPresenter && m_swapchainTarget.isValid() && m_vulkanRenderer->hasSwapchain()) {
        // Until the swapchain's next frame says otherwise, the picture keeps its place in
        // proportion to the item.
        followPictureRect(m_swapchainPicture, m_swapchainTarget);
        return;
    }
    if (!m_glPresenter || !window()) {
        m_legacyInputAdapter->setPictureRect(QRectF(0, 0, width(), height()));
        return;
    }
    // The native window lies over the item at its origin, so its coordinates are the item's.
    const QRect pixels = m_glPresenter->pictureViewport();
    const qreal ratio = window()->devicePixelRatio();
    m_legacyInputAdapter->setPictureRect(QRectF(pixels.x() / ratio, pixels.y() / ratio,
                                                pixels.width() / ratio, pixels.height() / ratio));
}

bool GameView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_glRenderWindow.get()
        && (event->type() == QEvent::Expose || event->type() == QEvent::Resize
            || event->type() == QEvent::UpdateRequest)) {
        if (event->type() == QEvent::Resize)
            updatePictureRect();
        // Let the window take its new size first, then draw into it.
        QMetaObject::invokeMethod(this, &GameView::repaintStill, Qt::QueuedConnection);
    }
    return QQuickItem::eventFilter(watched, event);
}

} // namespace Zarvo
