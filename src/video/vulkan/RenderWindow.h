#pragma once

#include <QWindow>

#include <vulkan/vulkan.h>

class QVulkanInstance;

namespace Zarvo {

/// The native child window a Vulkan swapchain presents the game into, laid over the game item.
/// It makes the window's surface, says when the swapchain must be rebuilt, and passes keys,
/// clicks, the wheel and focus on to the window below so that the item keeps its input.
/// GUI thread only.
class RenderWindow : public QWindow
{
    Q_OBJECT

public:
    explicit RenderWindow(QWindow *parent = nullptr);
    ~RenderWindow() override;

    bool initialize(QVulkanInstance *instance);
    /// The window's surface, made once; null when it cannot be made.
    VkSurfaceKHR createVulkanSurface();
    /// Forgets the surface; `instance` null keeps it.
    void destroyVulkanSurface(VkInstance instance);
    bool hasSurface() const { return m_surface != VK_NULL_HANDLE; }
    VkSurfaceKHR vulkanSurface() const { return m_surface; }
    /// `rect` in the parent's logical coordinates; the ratio is only logged.
    void updateGeometry(const QRectF &rect, qreal devicePixelRatio);
    /// The size in device pixels, each side rounded to the nearest integer.
    QSize pixelSize() const;

signals:
    void surfaceRecreationNeeded();
    /// The native window goes, and Qt destroys the surface with it: whatever presents into the
    /// surface must let it go now.
    void surfaceAboutToBeDestroyed();

protected:
    bool event(QEvent *event) override;
    void exposeEvent(QExposeEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void forwardMouse(QMouseEvent *event);

    QVulkanInstance *m_vulkanInstance = nullptr; // not owned
    VkSurfaceKHR m_surface = VK_NULL_HANDLE;
    bool m_initialized = false;
    QSize m_lastSize{-1, -1};
};

} // namespace Zarvo
