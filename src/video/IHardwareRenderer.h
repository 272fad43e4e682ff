#pragma once

#include "video/HdrTypes.h"

#include <QSize>
#include <libretro.h>

#include <cstddef>
#include <cstdint>

namespace Zarvo {

/// What the game view and the environment handler drive to show a core's pictures, whichever
/// back end does it. Every call comes from the GUI thread. Implementers derive from QObject first,
/// and the game view owns them and destroys them through their concrete type.
class IHardwareRenderer
{
public:
    virtual ~IHardwareRenderer() = default;

    virtual bool isInitialized() const = 0;
    /// Releases what the renderer made for the session; harmless when not initialised.
    virtual void shutdown() = 0;
    /// The answer to the core's GET_HW_RENDER_INTERFACE; null when there is none.
    virtual const retro_hw_render_interface *getHwRenderInterface() const = 0;
    virtual retro_hw_context_type contextType() const = 0;
    virtual void setHwRenderCallback(const retro_hw_render_callback &callback) = 0;
    virtual const retro_hw_render_callback &hwRenderCallback() const = 0;
    /// Before each retro_run; false means the frame must not run.
    virtual bool beginFrame() = 0;
    /// After each retro_run; false means nothing could be shown because of an error.
    virtual bool present() = 0;
    virtual bool hasPendingFrame() const = 0;
    /// The device or context exists: the renderer calls the core's context_reset.
    virtual void notifyContextReady() = 0;
    /// The device or context is about to go: the renderer calls the core's context_destroy.
    virtual void notifyContextDestroy() = 0;
    /// One frame of the core's video-refresh callback; `pitch` is in bytes per row.
    virtual bool uploadSoftwareFrame(const void *data, unsigned width, unsigned height,
                                     size_t pitch, retro_pixel_format format) = 0;
    virtual bool hasSoftwareFrame() const = 0;
    /// The size of what would be presented now; invalid when there is nothing.
    virtual QSize currentFrameSize() const = 0;

    /// The size of the images the core renders, from its game geometry.
    virtual void setCurrentImageSize(const QSize &size) { Q_UNUSED(size) }
    virtual bool supportsHdr() const { return false; }
    virtual HdrMode hdrMode() const { return HdrMode::Off; }
    virtual void setHdrMode(HdrMode mode) { Q_UNUSED(mode) }
    virtual bool isHdrActive() const { return false; }
    /// Display peak brightness in nits, used for tone mapping.
    virtual float peakBrightness() const { return 400.0f; }
    virtual void setPeakBrightness(float nits) { Q_UNUSED(nits) }
};

} // namespace Zarvo
