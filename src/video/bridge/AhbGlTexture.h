#pragma once

#include "video/bridge/Ahb.h"

#include <qopengl.h>

namespace Zarvo {

/// An Android hardware buffer bound as a GL_TEXTURE_2D through an EGL image, in the context that
/// is current when it is created (the GLES presenter's). The texture and the image are owned; the
/// buffer is not. Creation and destruction need that same context current. GUI thread only.
class AhbGlTexture
{
public:
    AhbGlTexture() = default;
    ~AhbGlTexture();
    AhbGlTexture(const AhbGlTexture &) = delete;
    AhbGlTexture &operator=(const AhbGlTexture &) = delete;

    /// Binds `buffer`; what an earlier call made goes first.
    bool create(AHardwareBuffer *buffer);
    void destroy();

    bool isValid() const { return m_texture != 0; }
    GLuint texture() const { return m_texture; }

private:
    GLuint m_texture = 0;
    void *m_eglImage = nullptr;
    void *m_eglDisplay = nullptr;
};

} // namespace Zarvo
