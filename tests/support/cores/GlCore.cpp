// An OpenGL ES core that draws a fixed asymmetric picture with the GPU: 96 × 48 pixels in a
// framebuffer of up to 128 × 64, whose quadrants are four distinct mid-tones (top-left #804020,
// top-right #208040, bottom-left #402080, bottom-right #606060). By default it draws the way GL
// counts rows (first row at the bottom) and says so; with HW_GL_TOP_LEFT=1 it draws the first
// row at the top and declares that instead. It leaves the scissor test on, as real cores do.
// With HW_GL_GROW=1 its first frame announces frames of up to 256 × 128 through the AV info; with
// HW_GL_GROW=wide, of up to 20000 × 64, wider than any framebuffer the GL driver makes.
// hw_gl_frames() tells how many times retro_run has been called. With HW_GL_REPORT=1 it sends a
// message from its context_reset and context_destroy, and hw_gl_busy() tells whether one of those
// is running.

#include <libretro.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned kWidth = 96;
constexpr unsigned kHeight = 48;
constexpr unsigned kMaxWidth = 128;
constexpr unsigned kMaxHeight = 64;

using GLenum = unsigned;
using GLint = int;
using GLsizei = int;
using GLfloat = float;
using GLbitfield = unsigned;
constexpr GLenum kFramebuffer = 0x8D40;
constexpr GLenum kScissorTest = 0x0C11;
constexpr GLbitfield kColorBufferBit = 0x4000;

struct Gl
{
    void (*bindFramebuffer)(GLenum, unsigned) = nullptr;
    void (*viewport)(GLint, GLint, GLsizei, GLsizei) = nullptr;
    void (*scissor)(GLint, GLint, GLsizei, GLsizei) = nullptr;
    void (*enable)(GLenum) = nullptr;
    void (*disable)(GLenum) = nullptr;
    void (*clearColor)(GLfloat, GLfloat, GLfloat, GLfloat) = nullptr;
    void (*clear)(GLbitfield) = nullptr;
};

retro_environment_t environment = nullptr;
retro_video_refresh_t videoRefresh = nullptr;
retro_hw_render_callback hw{};
Gl gl;
bool topLeft = false;
bool grow = false;
bool growWide = false;
bool contextReady = false;
long frames = 0;
bool reportContext = false;
int busy = 0; // context calls running

template <typename F>
void resolve(F &function, const char *name)
{
    function = reinterpret_cast<F>(hw.get_proc_address(name));
}

void report(const char *text)
{
    if (!reportContext)
        return;
    retro_message message{text, 60};
    environment(RETRO_ENVIRONMENT_SET_MESSAGE, &message);
}

void contextReset()
{
    ++busy;
    resolve(gl.bindFramebuffer, "glBindFramebuffer");
    resolve(gl.viewport, "glViewport");
    resolve(gl.scissor, "glScissor");
    resolve(gl.enable, "glEnable");
    resolve(gl.disable, "glDisable");
    resolve(gl.clearColor, "glClearColor");
    resolve(gl.clear, "glClear");
    contextReady = gl.bindFramebuffer && gl.viewport && gl.scissor && gl.enable && gl.disable
                && gl.clearColor && gl.clear;
    report("context reset");
    --busy;
}

void contextDestroy()
{
    ++busy;
    contextReady = false;
    report("context destroyed");
    --busy;
}

void fill(unsigned x, unsigned y, unsigned w, unsigned h, uint32_t rgb)
{
    gl.scissor(GLint(x), GLint(y), GLsizei(w), GLsizei(h));
    gl.clearColor(float((rgb >> 16) & 0xFF) / 255.0f, float((rgb >> 8) & 0xFF) / 255.0f,
                  float(rgb & 0xFF) / 255.0f, 1.0f);
    gl.clear(kColorBufferBit);
}

} // namespace

extern "C" {

RETRO_API void retro_set_environment(retro_environment_t callback)
{
    environment = callback;
}
RETRO_API void retro_set_video_refresh(retro_video_refresh_t callback)
{
    videoRefresh = callback;
}
RETRO_API void retro_init()
{
    const char *order = std::getenv("HW_GL_TOP_LEFT");
    topLeft = order && std::strcmp(order, "1") == 0;
    const char *growing = std::getenv("HW_GL_GROW");
    grow = growing && std::strcmp(growing, "1") == 0;
    growWide = growing && std::strcmp(growing, "wide") == 0;
    const char *reporting = std::getenv("HW_GL_REPORT");
    reportContext = reporting && std::strcmp(reporting, "1") == 0;
}
RETRO_API void retro_get_system_info(retro_system_info *info)
{
    std::memset(info, 0, sizeof(*info));
    info->library_name = "HwGl";
    info->library_version = "1";
    info->valid_extensions = "hwgl";
    info->need_fullpath = true;
}

RETRO_API void retro_get_system_av_info(retro_system_av_info *info)
{
    std::memset(info, 0, sizeof(*info));
    info->geometry = {kWidth, kHeight, kMaxWidth, kMaxHeight, 2.0f};
    info->timing = {60.0, 0.0};
}

RETRO_API long hw_gl_frames()
{
    return frames;
}

RETRO_API int hw_gl_busy()
{
    return busy;
}

RETRO_API void retro_run()
{
    ++frames;
    if (grow || growWide) {
        retro_system_av_info larger{};
        retro_get_system_av_info(&larger);
        larger.geometry.max_width = growWide ? 20000 : 2 * kMaxWidth;
        larger.geometry.max_height = growWide ? kMaxHeight : 2 * kMaxHeight;
        grow = growWide = false;
        environment(RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO, &larger);
    }
    if (!contextReady) {
        videoRefresh(nullptr, kWidth, kHeight, 0);
        return;
    }
    gl.bindFramebuffer(kFramebuffer, unsigned(hw.get_current_framebuffer()));
    gl.viewport(0, 0, kWidth, kHeight);
    gl.disable(kScissorTest);
    gl.clearColor(0, 0, 0, 1);
    gl.clear(kColorBufferBit);
    gl.enable(kScissorTest);
    const unsigned halfW = kWidth / 2;
    const unsigned halfH = kHeight / 2;
    const unsigned top = topLeft ? 0 : halfH;
    const unsigned bottom = topLeft ? halfH : 0;
    fill(0, top, halfW, halfH, 0x804020);
    fill(halfW, top, halfW, halfH, 0x208040);
    fill(0, bottom, halfW, halfH, 0x402080);
    fill(halfW, bottom, halfW, halfH, 0x606060);
    videoRefresh(RETRO_HW_FRAME_BUFFER_VALID, kWidth, kHeight, 0);
}

RETRO_API bool retro_load_game(const retro_game_info *info)
{
    if (!info)
        return false;
    retro_pixel_format format = RETRO_PIXEL_FORMAT_XRGB8888;
    environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format);
    hw = {};
    hw.context_type = RETRO_HW_CONTEXT_OPENGLES3;
    hw.version_major = 3;
    hw.version_minor = 0;
    hw.bottom_left_origin = !topLeft;
    hw.context_reset = contextReset;
    hw.context_destroy = contextDestroy;
    return environment(RETRO_ENVIRONMENT_SET_HW_RENDER, &hw);
}
}
