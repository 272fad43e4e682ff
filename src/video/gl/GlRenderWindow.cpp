/*
 * Puts the output of one OpenGL ES context on screen through a native QWindow. The constructor
 * only sets the surface type and window flags; initialize() must succeed before makeCurrent() and
 * swapBuffers() have any effect. A frame then runs makeCurrent(), the caller's drawing,
 * swapBuffers(). The window and its context live in Private and are destroyed together.
 */
#include "video/gl/GlRenderWindow.h"
#include "support/LogCategories.h"

#include <QDebug>
#include <QGuiApplication>
#include <QOpenGLContext>

#include <cmath>

namespace Zarvo {

struct GlRenderWindow::Private
{
    std::unique_ptr<QOpenGLContext> context;
    bool ready = false;
};

GlRenderWindow::GlRenderWindow(QWindow *parent)
    : QWindow(parent)
    , d(std::make_unique<Private>())
{
    setSurfaceType(QSurface::OpenGLSurface);
    if (parent) {
        // The game is shown, not touched: the item below takes the keys and the pointer, so the
        // window must neither swallow clicks nor take the keyboard focus from it.
        Qt::WindowFlags flags = Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus;
        // Wayland compositors decorate nothing of a child surface, and the hint upsets some.
        if (!QGuiApplication::platformName().contains(QLatin1String("wayland"),
                                                      Qt::CaseInsensitive))
            flags |= Qt::FramelessWindowHint;
        setFlags(flags);
    }
}

GlRenderWindow::~GlRenderWindow()
{
    // The context is released and deleted while the QWindow base, which is its surface, still
    // exists.
    if (d->context && d->context->isValid())
        d->context->doneCurrent();
    d->context.reset();
}

// Format, native window and context are made in that order, since the format must be set before
// create(). The new context stays in a local until it has worked once, so a failed attempt leaves
// ready false and a later call starts again.
bool GlRenderWindow::initialize()
{
    if (d->ready)
        return true;

    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGLES);
    format.setVersion(2, 0);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    bool parsed = false;
    // An unset or non-numeric variable leaves parsed false and gives interval 0, so swaps do not
    // wait for vertical sync: "1" gives 1, "abc" gives 0.
    const int interval = qEnvironmentVariableIntValue("ZARVO_GL_SWAP_INTERVAL", &parsed);
    format.setSwapInterval(parsed ? interval : 0);

    setFormat(format);
    create();
    if (!handle()) {
        qCWarning(zarvoGl) << "GlRenderWindow: the native window could not be created";
        return false;
    }

    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(format);
    if (!context->create()) {
        qCWarning(zarvoGl) << "GlRenderWindow: could not create a GL context";
        return false;
    }
    if (!context->makeCurrent(this)) {
        qCWarning(zarvoGl) << "GlRenderWindow: the context could not be made current";
        return false;
    }

    const QSurfaceFormat actual = context->format();
    qCInfo(zarvoGl, "GlRenderWindow: context is OpenGL%s %d.%d, swap interval %d",
           actual.renderableType() == QSurfaceFormat::OpenGLES ? " ES" : "", actual.majorVersion(),
           actual.minorVersion(), actual.swapInterval());
    context->doneCurrent();
    d->context = std::move(context);
    d->ready = true;
    return true;
}

bool GlRenderWindow::isReady() const
{
    return d->ready;
}

bool GlRenderWindow::makeCurrent()
{
    if (!d->ready || !d->context)
        return false;
    // Skips a needless rebind, but only when this context is current on this very window.
    if (QOpenGLContext::currentContext() == d->context.get() && d->context->surface() == this)
        return true;
    return d->context->makeCurrent(this);
}

void GlRenderWindow::doneCurrent()
{
    if (d->context)
        d->context->doneCurrent();
}

void GlRenderWindow::swapBuffers()
{
    if (d->ready && d->context)
        d->context->swapBuffers(this);
}

QOpenGLContext *GlRenderWindow::context() const
{
    return d->context.get();
}

QSize GlRenderWindow::pixelSize() const
{
    const qreal ratio = devicePixelRatio();
    // Rounding matters with fractional scaling: 333 logical pixels at ratio 1.5 are 499.5, which
    // gives 500 where a plain cast would give 499.
    return QSize(int(std::lround(width() * ratio)), int(std::lround(height() * ratio)));
}

} // namespace Zarvo
