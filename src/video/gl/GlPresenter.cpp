/*
 * Draws one textured quad per frame, sampling either the presenter's own texture, filled from a
 * software frame, or a texture handed in from outside, which takes precedence while it is set.
 * Setters merely record state; present() reads all of it at once: it fits the picture, waits on a
 * pending fence, draws, swaps and releases the context. initialize() must succeed before an upload
 * or a present does anything. An upload leaves the context current for the present that follows.
 * The native fence functions are process-wide, while everything else lives in Private.
 */
#include "video/gl/GlPresenter.h"

#include "support/LogCategories.h"
#include "video/PictureFit.h"
#include "video/PixelConversion.h"
#include "video/gl/GlRenderWindow.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>
#include <QRect>
#include <QVector2D>

#include <cmath>
#include <unistd.h>
#include <vector>

namespace Zarvo {

namespace {

// x, y, u, v per vertex, drawn as a strip. Texture row 0 lands at the top edge, so a picture whose
// first row is its top shows upright.
constexpr float kQuad[16] = {
    -1, -1, 0, 1, //
    1,  -1, 1, 1, //
    -1, 1,  0, 0, //
    1,  1,  1, 0, //
};

// The flip comes before the scaling, so a cropped picture is taken from the texture's low rows in
// either orientation. With 480 valid rows of 1024, the scale is 0.46875: the top edge samples v =
// 0.46875 when bottom-up and v = 0 otherwise. uRotate turns positions, not texture coordinates; a
// quarter turn maps the -1..1 square onto itself, so the viewport must already have the turned
// picture's shape.
constexpr const char *kVertexShader = R"(
attribute vec2 aPos;
attribute vec2 aTex;
varying vec2 vTex;
uniform float uBottomUp;
uniform vec2 uTexScale;
uniform mat2 uRotate;
void main()
{
    float v = uBottomUp > 0.5 ? 1.0 - aTex.y : aTex.y;
    vTex = vec2(aTex.x, v) * uTexScale;
    gl_Position = vec4(uRotate * aPos, 0.0, 1.0);
}
)";

// GLSL ES gives fragment shaders no default float precision, so without the precision statement
// vTex would not compile there.
constexpr const char *kFragmentShader = R"(
precision mediump float;
uniform sampler2D uTex;
varying vec2 vTex;
void main()
{
    gl_FragColor = texture2D(uTex, vTex);
}
)";

// EGL names used with the Android native fence; no EGL header is needed for four constants.
constexpr int kEglSyncNativeFenceAndroid = 0x3144;
constexpr int kEglSyncNativeFenceFdAndroid = 0x3145;
constexpr int kEglNoneAttrib = 0x3038;

using EglCreateSync = void *(*)(void *display, unsigned type, const int *attributes);
using EglDestroySync = unsigned (*)(void *display, void *sync);
using EglWaitSync = int (*)(void *display, void *sync, int flags);
using EglGetCurrentDisplay = void *(*)();

// Looked up once per process: the entry points do not change with the context.
struct NativeFenceFunctions
{
    bool resolved = false;
    EglCreateSync createSync = nullptr;
    EglDestroySync destroySync = nullptr;
    EglWaitSync waitSync = nullptr;
    EglGetCurrentDisplay getCurrentDisplay = nullptr;
    bool usable = false;
    bool warned = false;
};
// Shared by all presenters in the process and changed without a lock, which relies on every
// present running on one thread.
NativeFenceFunctions g_fence;

// Makes the GPU, not this thread, wait until the producer's native fence signals.
void waitNativeFence(QOpenGLContext *context, int fd)
{
    // The first call settles the matter for the whole process. The flag is set before the lookup,
    // so a failed lookup is neither repeated nor logged again on later frames.
    if (!g_fence.resolved) {
        g_fence.resolved = true;
        // GLX answers any name with an address, so EGL entry points count only in an EGL context.
        if (context && context->nativeInterface<QNativeInterface::QEGLContext>()) {
            g_fence.createSync =
                reinterpret_cast<EglCreateSync>(context->getProcAddress("eglCreateSyncKHR"));
            g_fence.destroySync =
                reinterpret_cast<EglDestroySync>(context->getProcAddress("eglDestroySyncKHR"));
            g_fence.waitSync =
                reinterpret_cast<EglWaitSync>(context->getProcAddress("eglWaitSyncKHR"));
            g_fence.getCurrentDisplay = reinterpret_cast<EglGetCurrentDisplay>(
                context->getProcAddress("eglGetCurrentDisplay"));
        }
        // All four are needed together: a sync that could be created but not waited on or
        // destroyed would be of no use, so one missing name turns the whole path off.
        g_fence.usable = g_fence.createSync && g_fence.destroySync && g_fence.waitSync
                      && g_fence.getCurrentDisplay;
        if (!g_fence.usable)
            qCInfo(zarvoGl) << "GlPresenter: EGL native fence sync unavailable -- frames"
                            << "will rely on submission order (fine outside the bridge)";
    }
    // This function takes over the descriptor on every path. Where EGL does not receive it, it has
    // to be closed here, or each frame would leak one.
    if (!g_fence.usable) {
        ::close(fd);
        return;
    }
    void *display = g_fence.getCurrentDisplay();
    if (!display) {
        ::close(fd);
        return;
    }
    // Key, value, terminator: EGL reads the list in pairs until it meets the end marker.
    const int attributes[] = {kEglSyncNativeFenceFdAndroid, fd, kEglNoneAttrib};
    void *sync = g_fence.createSync(display, kEglSyncNativeFenceAndroid, attributes);
    if (sync) {
        // EGL owns the descriptor now.
        g_fence.waitSync(display, sync, 0);
        // Destroying the sync straight after queuing the wait is allowed: EGL keeps the object
        // alive until nothing is blocked on it.
        g_fence.destroySync(display, sync);
        return;
    }
    // A refused descriptor still belongs to the caller, hence the close below. The warning is
    // limited to one because a driver that refuses once may do so on every frame.
    if (!g_fence.warned) {
        g_fence.warned = true;
        qCWarning(zarvoGl) << "GlPresenter: eglCreateSyncKHR refused the native fence fd"
                           << "(said once; presentation continues on submission order)";
    }
    ::close(fd);
}

bool sizeIsPositive(const QSize &size)
{
    return size.width() > 0 && size.height() > 0;
}

} // namespace

struct GlPresenter::Private
{
    // Not owned. shutdown(), which the destructor also calls, goes through this pointer, so the
    // window must still exist at that time.
    GlRenderWindow *window = nullptr;
    std::unique_ptr<QOpenGLShaderProgram> program;
    QOpenGLBuffer vertices{QOpenGLBuffer::VertexBuffer};
    // Kept normalised by setRotation(): 0, 90, 180 or 270.
    int rotation = 0;
    GLuint texture = 0;
    QSize frameSize;
    // Set by a successful upload and left set by present(), so the same picture can be drawn
    // again, for example after a resize.
    bool hasFrame = false;
    QSize textureSize; // what the texture's storage was made for
    GLenum textureFormat = 0;
    float aspectRatio = 0;
    GLuint externalTexture = 0;
    QSize externalSize;
    bool externalBottomUp = true;
    GLsync externalFence = nullptr;
    // Owned while it is 0 or more; -1 means that no fence is pending.
    int externalNativeFenceFd = -1;
    // While this is empty, or larger than the external texture in either direction, the whole
    // texture is shown.
    QSize externalValidSize;
    // Holds one 32-bit pixel per element without row padding, ready for a tightly packed RGBA
    // upload.
    std::vector<uint32_t> staging;
    retro_hw_render_callback hwCallback{};
    quint64 framesPresented = 0;
    QElapsedTimer clock;
    qint64 lastReportMs = 0;
    quint64 framesAtLastReport = 0;
    QRect lastPicture;
    QSize lastTarget;

    // Only the valid part of a larger external texture holds the picture.
    bool cropApplies() const
    {
        return sizeIsPositive(externalValidSize) && sizeIsPositive(externalSize)
            && externalSize.width() >= externalValidSize.width()
            && externalSize.height() >= externalValidSize.height();
    }

    // Where the picture stands in a `target`-sized window, its rows counted from the bottom as GL
    // counts them.
    QRect viewport(const QSize &target) const
    {
        return fitPicture(imageSize(), target, ScalingMode::PreserveAspectRatio, aspectRatio,
                          rotation);
    }

    // The size that decides the picture's shape. It follows the same choice of source as the draw
    // in present(), so that the viewport and the sampled texels agree.
    QSize imageSize() const
    {
        if (externalTexture)
            return cropApplies() ? externalValidSize : externalSize;
        return frameSize;
    }

    void deleteFence()
    {
        if (!externalFence)
            return;
        if (window && window->context())
            window->context()->extraFunctions()->glDeleteSync(externalFence);
        externalFence = nullptr;
    }
};

GlPresenter::GlPresenter(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
}

GlPresenter::~GlPresenter()
{
    shutdown();
}

bool GlPresenter::initialize(GlRenderWindow *window)
{
    if (!window || !window->isReady()) {
        qCWarning(zarvoGl) << "GlPresenter: needs a window that has been initialised";
        return false;
    }
    d->window = window;
    if (!window->makeCurrent()) {
        qCWarning(zarvoGl) << "GlPresenter: could not make the context current";
        return false;
    }

    // Built in a local and moved into place after linking, so a failed build leaves d->program
    // null and isInitialized() false.
    auto program = std::make_unique<QOpenGLShaderProgram>();
    if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader)
        || !program->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader)
        || !program->link()) {
        qCWarning(zarvoGl) << "GlPresenter: shader build failed -" << program->log();
        program.reset();
        window->doneCurrent();
        return false;
    }
    d->program = std::move(program);

    d->vertices.create();
    d->vertices.bind();
    d->vertices.allocate(kQuad, sizeof(kQuad));
    d->vertices.release();

    QOpenGLFunctions *gl = window->context()->functions();
    gl->glGenTextures(1, &d->texture);
    gl->glBindTexture(GL_TEXTURE_2D, d->texture);
    // Clamping and a minification filter without mipmaps are both required: OpenGL ES 2.0 treats a
    // texture with non-power-of-two sides, as game frames often have, as incomplete otherwise, and
    // it would sample as black.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glBindTexture(GL_TEXTURE_2D, 0);

    window->doneCurrent();
    qCInfo(zarvoGl) << "GlPresenter: ready";
    return true;
}

void GlPresenter::setGameAspectRatio(float ratio)
{
    d->aspectRatio = ratio;
}

void GlPresenter::setRotation(int degrees)
{
    // The remainder of a negative number is negative in C++, so a full turn is added before the
    // second remainder: -90 gives 270, and 450 gives 90. A value such as 45 is refused and the
    // previous rotation stays.
    const int turned = ((degrees % 360) + 360) % 360;
    if (turned % 90 != 0) {
        qCWarning(zarvoGl) << "GlPresenter: ignoring rotation of" << degrees
                           << "degrees -- only quarter turns are supported";
        return;
    }
    if (turned == d->rotation)
        return;
    d->rotation = turned;
    qCInfo(zarvoGl) << "GlPresenter: rotating output to" << turned << "degrees";
}

int GlPresenter::rotation() const
{
    return d->rotation;
}

void GlPresenter::setExternalTexture(GLuint texture, const QSize &size, bool bottomUp)
{
    d->externalTexture = texture;
    d->externalSize = size;
    d->externalBottomUp = bottomUp;
}

bool GlPresenter::externalTextureBottomUp() const
{
    return d->externalBottomUp;
}

void GlPresenter::setExternalFence(GLsync fence)
{
    // A fence that no present has consumed is deleted before it is replaced, as nothing else would
    // hold its handle.
    d->deleteFence();
    d->externalFence = fence;
}

void GlPresenter::setExternalNativeFenceFd(int fd)
{
    if (d->externalNativeFenceFd >= 0)
        ::close(d->externalNativeFenceFd);
    // A negative value withdraws the pending fence without setting a new one.
    d->externalNativeFenceFd = fd;
}

QOpenGLContext *GlPresenter::shareContext() const
{
    return d->window ? d->window->context() : nullptr;
}

// The program and the texture are the last things initialize() obtains and the things shutdown()
// gives up, so the pair stands for the whole GL state.
bool GlPresenter::isInitialized() const
{
    return d->program && d->texture != 0;
}

void GlPresenter::shutdown()
{
    // Closing a descriptor needs no GL context, so it comes before the early return below.
    if (d->externalNativeFenceFd >= 0) {
        ::close(d->externalNativeFenceFd);
        d->externalNativeFenceFd = -1;
    }
    // Also taken by the destructor's call after an explicit shutdown(), which makes a second
    // shutdown harmless.
    if (!d->window || !isInitialized()) {
        d->program.reset();
        return;
    }
    if (d->window->makeCurrent()) {
        d->window->context()->functions()->glDeleteTextures(1, &d->texture);
        d->texture = 0;
        // The remembered storage must go with the texture. Otherwise a later initialize() followed
        // by a frame of the same size would take the glTexSubImage2D path on a new texture that
        // has no storage yet.
        d->textureSize = QSize();
        d->textureFormat = 0;
        if (d->vertices.isCreated())
            d->vertices.destroy();
        d->program.reset();
        d->window->doneCurrent();
    }
    d->hasFrame = false;
}

const retro_hw_render_interface *GlPresenter::getHwRenderInterface() const
{
    return nullptr;
}

retro_hw_context_type GlPresenter::contextType() const
{
    return RETRO_HW_CONTEXT_NONE;
}

void GlPresenter::setHwRenderCallback(const retro_hw_render_callback &callback)
{
    d->hwCallback = callback;
}

const retro_hw_render_callback &GlPresenter::hwRenderCallback() const
{
    return d->hwCallback;
}

bool GlPresenter::beginFrame()
{
    // Nothing to prepare: present() sets the viewport, clears and binds what it needs itself.
    return true;
}

bool GlPresenter::uploadSoftwareFrame(const void *data, unsigned width, unsigned height,
                                      size_t pitch, retro_pixel_format format)
{
    // A refused call, such as one with null data, leaves the previous frame and its size
    // untouched, so the next present shows that frame again.
    if (!isInitialized() || !data || width == 0 || height == 0)
        return false;
    if (!d->window->makeCurrent())
        return false;

    QOpenGLFunctions *gl = d->window->context()->functions();
    gl->glBindTexture(GL_TEXTURE_2D, d->texture);
    // Rows are read as tightly packed. With the default alignment of 4, a 255-pixel wide 16-bit
    // frame would be read at 512 bytes a row instead of 510 and come out slanted.
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const QSize size{int(width), int(height)};
    // Storage is made again only when the frame's size or format changes: re-specifying it for
    // every frame makes the driver free and allocate the texture's memory each time.
    const auto upload = [&](GLenum glFormat, GLenum type, const void *pixels) {
        // The format alone identifies the storage because each one is paired with a single type
        // here: GL_RGB with 5-6-5, GL_RGBA with bytes.
        if (d->textureSize == size && d->textureFormat == glFormat) {
            gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.width(), size.height(), glFormat, type,
                                pixels);
            return;
        }
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GLint(glFormat), size.width(), size.height(), 0,
                         glFormat, type, pixels);
        d->textureSize = size;
        d->textureFormat = glFormat;
    };
    // OpenGL ES 2.0 cannot skip padding at the end of a row, so a direct upload needs rows that
    // touch. At width 320, a pitch of 640 goes straight to GL, while a pitch of 1024 goes through
    // the conversion, which takes the pitch into account.
    if (isNativeGlFormat(format) && pitch == size_t(width) * 2) {
        upload(GL_RGB, GL_UNSIGNED_SHORT_5_6_5, data);
    } else {
        // Grows only: after the first frame of the largest size no frame allocates.
        d->staging.resize(size_t(width) * height);
        if (!convertToRgba8888(data, width, height, pitch, format, d->staging.data())) {
            // No present follows a frame that failed, so nothing else would release the context.
            gl->glBindTexture(GL_TEXTURE_2D, 0);
            d->window->doneCurrent();
            return false;
        }
        upload(GL_RGBA, GL_UNSIGNED_BYTE, d->staging.data());
    }
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    // Recorded after the upload, so a failed conversion does not change the size that the viewport
    // is computed from.
    d->frameSize = size;
    d->hasFrame = true;
    return true;
}

namespace {

// The same rectangle with its rows counted from the top, as those who place the picture count.
QRect fromTop(const QRect &viewport, const QSize &target)
{
    // For a 600-pixel high window and a picture 480 high standing 20 above the bottom, the top is
    // at 600 - 20 - 480 = 100.
    return QRect(viewport.x(), target.height() - viewport.y() - viewport.height(), viewport.width(),
                 viewport.height());
}

} // namespace

QRect GlPresenter::pictureViewport() const
{
    const QSize target = d->window ? d->window->pixelSize() : QSize();
    if (!sizeIsPositive(target))
        return QRect();
    return fromTop(d->viewport(target), target);
}

bool GlPresenter::present()
{
    if (!isInitialized() || (!d->hasFrame && !d->externalTexture))
        return false;
    if (!d->window->makeCurrent())
        return false;

    const QSize target = d->window->pixelSize();
    if (!sizeIsPositive(target)) {
        d->window->doneCurrent();
        return false;
    }

    const QRect view = d->viewport(target);

    QOpenGLContext *context = d->window->context();
    QOpenGLFunctions *gl = context->functions();
    gl->glViewport(0, 0, target.width(), target.height());
    gl->glClearColor(0, 0, 0, 1);
    // The clear is not limited by the viewport, so it paints the bars around the picture as well;
    // the narrower viewport set next confines the quad.
    gl->glClear(GL_COLOR_BUFFER_BIT);
    gl->glViewport(view.x(), view.y(), view.width(), view.height());
    if (view != d->lastPicture || target != d->lastTarget) {
        d->lastPicture = view;
        d->lastTarget = target;
        // A directly connected slot runs here, in the middle of the frame, so it must leave this
        // context current for the drawing that follows.
        emit pictureRectChanged(fromTop(view, target), target);
    }
    gl->glDisable(GL_DEPTH_TEST);
    gl->glDisable(GL_BLEND);

    d->program->bind();
    d->vertices.bind();
    const int pos = d->program->attributeLocation("aPos");
    const int tex = d->program->attributeLocation("aTex");
    d->program->enableAttributeArray(pos);
    d->program->enableAttributeArray(tex);
    // Each vertex is four floats, 16 bytes: the position starts at 0 and the texture coordinate at
    // 8. Both calls refer to the buffer bound at this moment, so the bind above must come first.
    d->program->setAttributeBuffer(pos, GL_FLOAT, 0, 2, 16);
    d->program->setAttributeBuffer(tex, GL_FLOAT, 8, 2, 16);

    // Both waits must be issued before the draw, or the GPU could sample the external texture
    // while its producer is still writing. Each fence serves one present and is then forgotten.
    if (d->externalFence) {
        if (QOpenGLExtraFunctions *extra = context->extraFunctions()) {
            extra->glWaitSync(d->externalFence, 0, GL_TIMEOUT_IGNORED);
            extra->glDeleteSync(d->externalFence);
        }
        d->externalFence = nullptr;
    }
    if (d->externalNativeFenceFd >= 0) {
        const int fd = d->externalNativeFenceFd;
        // Cleared before the call because waitNativeFence() disposes of the descriptor; keeping
        // the number would lead to a second close of what may by then be another file.
        d->externalNativeFenceFd = -1;
        waitNativeFence(context, fd);
    }

    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, d->externalTexture ? d->externalTexture : d->texture);
    d->program->setUniformValue("uTex", 0);
    d->program->setUniformValue("uBottomUp",
                                d->externalTexture && d->externalBottomUp ? 1.0f : 0.0f);

    // The negative angle together with this column order turns the picture counter-clockwise. For
    // 90, c is 0 and s is -1, the matrix is {0, 1, -1, 0}, and the top edge (0, 1) moves to (-1,
    // 0), the left side.
    const float theta = -float(d->rotation) * 3.1415927f / 180.0f;
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    const GLfloat rotate[4] = {c, -s, s, c}; // column by column
    gl->glUniformMatrix2fv(d->program->uniformLocation("uRotate"), 1, GL_FALSE, rotate);

    QVector2D scale(1, 1);
    // A 640x480 picture in a 1024x1024 texture gives the scale (0.625, 0.46875). The software
    // texture is made to the frame's exact size and keeps (1, 1).
    if (d->externalTexture && d->cropApplies())
        scale = QVector2D(float(d->externalValidSize.width()) / float(d->externalSize.width()),
                          float(d->externalValidSize.height()) / float(d->externalSize.height()));
    d->program->setUniformValue("uTexScale", scale);

    gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

    d->program->disableAttributeArray(pos);
    d->program->disableAttributeArray(tex);
    d->vertices.release();
    d->program->release();
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    d->window->swapBuffers();
    // Released once a frame, so that no context stays current between calls: the OpenGL core's
    // context is used on this thread too. Binding it again costs Mesa's software rasteriser a
    // round trip to the X server at the next upload.
    d->window->doneCurrent();

    if (!d->clock.isValid())
        d->clock.start();
    ++d->framesPresented;
    const qint64 now = d->clock.elapsed();
    if (d->framesPresented == 1) {
        qCInfo(zarvoGl, "GlPresenter: first game frame presented after %lld ms", now);
        d->lastReportMs = now;
        // The first frame is the baseline, so later reports count the frames after it.
        d->framesAtLastReport = 1;
    } else if (now - d->lastReportMs >= 5000) {
        // The interval is checked at a present, so it may exceed 5000 ms and is measured rather
        // than assumed: 300 frames in 5000 ms give 60.0 fps.
        const quint64 frames = d->framesPresented - d->framesAtLastReport;
        const qint64 span = now - d->lastReportMs;
        qCInfo(zarvoGl, "GlPresenter: %llu frames in %lld ms (%.1f fps)", frames, span,
               double(frames) * 1000.0 / double(span));
        d->lastReportMs = now;
        d->framesAtLastReport = d->framesPresented;
    }
    return true;
}

bool GlPresenter::hasPendingFrame() const
{
    // Tells whether there is a picture to draw, not whether it is new: present() clears neither
    // source.
    return d->hasFrame || d->externalTexture != 0;
}

void GlPresenter::notifyContextReady() {}

void GlPresenter::notifyContextDestroy() {}

bool GlPresenter::hasSoftwareFrame() const
{
    return d->hasFrame;
}

QSize GlPresenter::currentFrameSize() const
{
    return d->imageSize();
}

void GlPresenter::setCurrentImageSize(const QSize &size)
{
    // Affects external textures alone and takes effect at the next present, through cropApplies().
    d->externalValidSize = size;
}

} // namespace Zarvo
