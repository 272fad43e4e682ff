#pragma once

#include <QWindow>

#include <memory>

class QOpenGLContext;

namespace Zarvo {

/// The native child window, with its OpenGL ES 2.0 context, that the GLES presenter draws the game
/// into. It lies over the game item and lets every click and key through to the window below.
/// GUI thread only.
class GlRenderWindow : public QWindow
{
public:
    explicit GlRenderWindow(QWindow *parent = nullptr);
    ~GlRenderWindow() override;

    /// Creates the native window and the context; true at once when already done.
    bool initialize();
    bool isReady() const;
    bool makeCurrent();
    void doneCurrent();
    void swapBuffers();
    QOpenGLContext *context() const;
    /// The size in device pixels, each side rounded to the nearest integer.
    QSize pixelSize() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Zarvo
