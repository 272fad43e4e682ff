/*
 * Makes an Android hardware buffer readable as an ordinary GL texture, without copying its pixels.
 * `create` turns the buffer into an EGL client buffer, that into an EGL image, and attaches the
 * image to a new texture; `destroy` undoes both. The EGL functions come from the current context
 * and are kept in `g_egl`, shared by every texture in the process. `create` needs a current GL
 * context, and so does `destroy` if the texture name is to be deleted.
 */
#include "video/bridge/AhbGlTexture.h"
#include "support/LogCategories.h"

#include <QDebug>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

namespace Zarvo {

namespace {

// EGL names used with Android buffers; no EGL header is needed for two constants.
constexpr unsigned kEglNativeBufferAndroid = 0x3140;
constexpr void *kEglNoContext = nullptr;

using GetNativeClientBuffer = void *(*)(const AHardwareBuffer *buffer);
using CreateImage = void *(*)(void *display, void *context, unsigned target, void *clientBuffer,
                              const int *attributes);
using DestroyImage = unsigned (*)(void *display, void *image);
using ImageTargetTexture = void (*)(GLenum target, void *image);
using GetCurrentDisplay = void *(*)();

// Looked up once per process, since the entry points do not change with the context; again only
// while no context was current to look them up through.
struct EglFunctions
{
    GetNativeClientBuffer getNativeClientBuffer = nullptr;
    CreateImage createImage = nullptr;
    DestroyImage destroyImage = nullptr;
    ImageTargetTexture imageTargetTexture = nullptr;
    GetCurrentDisplay getCurrentDisplay = nullptr;
    // `resolved` says that the lookup was done, `usable` that it found everything; a lookup that
    // failed in a context is remembered as well.
    bool resolved = false;
    bool usable = false;
};
EglFunctions g_egl;

template <typename F>
F lookUp(QOpenGLContext *context, const char *name)
{
    return reinterpret_cast<F>(context->getProcAddress(name));
}

bool resolveEgl(QOpenGLContext *context)
{
    if (g_egl.resolved)
        return g_egl.usable;
    g_egl.resolved = true;
    if (!context) {
        qCWarning(zarvoBridge) << "AhbGlTexture: no current GL context to resolve EGL through";
        g_egl.resolved = false;
        return false;
    }
    // GLX answers any name with an address, so EGL entry points count only in an EGL context.
    if (context->nativeInterface<QNativeInterface::QEGLContext>()) {
        // Outside an EGL context these stay null, which makes `usable` false below by the same
        // test as a missing function.
        g_egl.getNativeClientBuffer =
            lookUp<GetNativeClientBuffer>(context, "eglGetNativeClientBufferANDROID");
        g_egl.createImage = lookUp<CreateImage>(context, "eglCreateImageKHR");
        g_egl.destroyImage = lookUp<DestroyImage>(context, "eglDestroyImageKHR");
        g_egl.imageTargetTexture =
            lookUp<ImageTargetTexture>(context, "glEGLImageTargetTexture2DOES");
        g_egl.getCurrentDisplay = lookUp<GetCurrentDisplay>(context, "eglGetCurrentDisplay");
    }
    // All five are required, so `create` and `destroy` can call them without checking each
    // pointer.
    g_egl.usable = g_egl.getNativeClientBuffer && g_egl.createImage && g_egl.destroyImage
                && g_egl.imageTargetTexture && g_egl.getCurrentDisplay;
    if (!g_egl.usable)
        qCWarning(zarvoBridge) << "AhbGlTexture: EGL is missing entry points --"
                               << "eglGetNativeClientBufferANDROID:"
                               << bool(g_egl.getNativeClientBuffer)
                               << "eglCreateImageKHR:" << bool(g_egl.createImage)
                               << "eglDestroyImageKHR:" << bool(g_egl.destroyImage)
                               << "glEGLImageTargetTexture2DOES:" << bool(g_egl.imageTargetTexture)
                               << "eglGetCurrentDisplay:" << bool(g_egl.getCurrentDisplay);
    return g_egl.usable;
}

} // namespace

AhbGlTexture::~AhbGlTexture()
{
    destroy();
}

bool AhbGlTexture::create(AHardwareBuffer *buffer)
{
    // Whatever was held goes first, so after a failed `create` the object is empty and does not
    // keep the old texture.
    destroy();
    if (!buffer) {
        qCWarning(zarvoBridge) << "AhbGlTexture: create() called with no buffer";
        return false;
    }
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context) {
        qCWarning(zarvoBridge) << "AhbGlTexture: create() needs a current GL context";
        return false;
    }
    if (!resolveEgl(context))
        return false;

    // Kept along with the image, because an EGL image must be destroyed on the display it was
    // created on.
    void *display = g_egl.getCurrentDisplay();
    if (!display) {
        qCWarning(zarvoBridge) << "AhbGlTexture: eglGetCurrentDisplay returned nothing";
        return false;
    }
    void *clientBuffer = g_egl.getNativeClientBuffer(buffer);
    if (!clientBuffer) {
        qCWarning(zarvoBridge) << "AhbGlTexture: EGL would not take the buffer"
                               << "(eglGetNativeClientBufferANDROID returned null)";
        return false;
    }
    // For an Android native buffer EGL demands that no context be given. A null attribute list
    // means the defaults.
    void *image =
        g_egl.createImage(display, kEglNoContext, kEglNativeBufferAndroid, clientBuffer, nullptr);
    if (!image) {
        qCWarning(zarvoBridge) << "AhbGlTexture: eglCreateImageKHR failed";
        return false;
    }

    // A plain 2D texture, not an external one: the presenter's shader samples sampler2D.
    QOpenGLFunctions *gl = context->functions();
    GLuint texture = 0;
    gl->glGenTextures(1, &texture);
    gl->glBindTexture(GL_TEXTURE_2D, texture);
    // Empties the queue of errors left by earlier GL calls; otherwise the check below could blame
    // the attachment for one of them.
    while (gl->glGetError() != GL_NO_ERROR) {}
    g_egl.imageTargetTexture(GL_TEXTURE_2D, image);
    if (const GLenum error = gl->glGetError(); error != GL_NO_ERROR) {
        qCWarning(zarvoBridge) << "AhbGlTexture: glEGLImageTargetTexture2DOES failed, GL error"
                               << Qt::hex << Qt::showbase << error;
        // The members are not set yet, so `destroy` would not find these two; they are released by
        // hand.
        gl->glBindTexture(GL_TEXTURE_2D, 0);
        gl->glDeleteTextures(1, &texture);
        g_egl.destroyImage(display, image);
        return false;
    }
    // GL's default minifying filter expects mipmaps, and this texture has one level, so it would
    // count as incomplete and sample black. Clamping keeps the opposite edge from bleeding in at
    // the border.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Leaves no 2D texture bound on the active unit; a binding the caller had there is not
    // restored.
    gl->glBindTexture(GL_TEXTURE_2D, 0);

    // Stored after the last step that can fail, so the texture, image and display are set together
    // or not at all.
    m_texture = texture;
    m_eglImage = image;
    m_eglDisplay = display;
    qCInfo(zarvoBridge) << "AhbGlTexture: buffer bound as GL texture" << texture;
    return true;
}

void AhbGlTexture::destroy()
{
    if (!m_texture && !m_eglImage)
        return;
    if (m_texture) {
        // Texture names belong to a context, so without a current one the name is given up with a
        // warning.
        if (QOpenGLContext *context = QOpenGLContext::currentContext())
            context->functions()->glDeleteTextures(1, &m_texture);
        else
            qCWarning(zarvoBridge)
                << "AhbGlTexture: no current context at destroy(); texture" << m_texture
                << "leaked rather than deleted against the wrong one";
    }
    // Needs the display but no current context, so the image is released even when the texture
    // could not be.
    if (m_eglImage && g_egl.usable && m_eglDisplay)
        g_egl.destroyImage(m_eglDisplay, m_eglImage);
    // Cleared in either case, so a second `destroy` returns at once and no name or image is freed
    // twice.
    m_texture = 0;
    m_eglImage = nullptr;
    m_eglDisplay = nullptr;
}

} // namespace Zarvo
