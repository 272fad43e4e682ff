#pragma once

#include "video/IHardwareRenderer.h"

#include <QObject>
#include <QRect>
#include <qopengl.h>

#include <memory>

class QOpenGLContext;

namespace Zarvo {

class GlRenderWindow;

/// Draws the game picture with OpenGL ES 2.0 into a GlRenderWindow: a core's software frames,
/// uploaded into its own texture, or a texture made elsewhere (an OpenGL core's colour buffer, a
/// hardware buffer). The picture keeps its aspect ratio inside black bars. GUI thread only. Every
/// drawing call makes the window's context current unless it already is; an upload leaves it so
/// for the present that follows (under GLX each re-acquire is a round trip to the X server), and
/// the present releases it. Whoever draws with another context on this thread makes that one
/// current first.
class GlPresenter : public QObject, public IHardwareRenderer
{
    Q_OBJECT

public:
    explicit GlPresenter(QObject *parent = nullptr);
    ~GlPresenter() override;

    /// Builds the program, the quad and the texture in the window's context.
    bool initialize(GlRenderWindow *window);

    /// The display ratio of the game; 0 or less uses the image's own ratio.
    void setGameAspectRatio(float ratio);
    /// Where the picture stands in the window now, in device pixels counted from the top left;
    /// empty before the window has a size.
    QRect pictureViewport() const;
    /// Quarter turns only: anything else is refused with a warning.
    void setRotation(int degrees);
    int rotation() const;
    /// Shows `texture` (not owned) from the next present; 0 returns to software frames.
    void setExternalTexture(GLuint texture, const QSize &size, bool bottomUp);
    bool externalTextureBottomUp() const;
    /// A fence the producer of the external texture signals; the presenter owns it from now on.
    void setExternalFence(GLsync fence);
    /// An Android native fence descriptor; the presenter owns it from now on.
    void setExternalNativeFenceFd(int fd);
    /// The context an OpenGL core's own context shares textures with.
    QOpenGLContext *shareContext() const;

    bool isInitialized() const override;
    void shutdown() override;
    const retro_hw_render_interface *getHwRenderInterface() const override;
    retro_hw_context_type contextType() const override;
    void setHwRenderCallback(const retro_hw_render_callback &callback) override;
    const retro_hw_render_callback &hwRenderCallback() const override;
    bool beginFrame() override;
    bool present() override;
    bool hasPendingFrame() const override;
    void notifyContextReady() override;
    void notifyContextDestroy() override;
    bool uploadSoftwareFrame(const void *data, unsigned width, unsigned height, size_t pitch,
                             retro_pixel_format format) override;
    bool hasSoftwareFrame() const override;
    QSize currentFrameSize() const override;
    /// The part of the external texture that holds the picture.
    void setCurrentImageSize(const QSize &size) override;

signals:
    /// The picture now fills `picture` of a `target`-sized window, both in pixels with the origin
    /// at the top left; emitted by the first present and whenever either changes.
    void pictureRectChanged(const QRect &picture, const QSize &target);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Zarvo
