#pragma once

#include <QByteArray>
#include <QString>

namespace Zarvo {

/// How a core's frames reach the screen, decided once per game from what the core asks for and
/// what the environment prefers.
enum class RenderPath {
    SoftwareGles,   ///< software frames drawn by the GLES presenter
    SoftwareVulkan, ///< software frames through a Vulkan swapchain
    GlDirect,       ///< an OpenGL ES core's texture drawn by the GLES presenter ("gl")
    GlInterop,      ///< an OpenGL core's image presented by Vulkan ("gl-interop")
    VulkanHardware, ///< a Vulkan core presented by a swapchain ("vulkan-hw")
    VulkanHeadless, ///< a Vulkan core shown through hardware buffers ("vulkan-headless")
    Unsupported,    ///< a context type no path serves
};

/// False only when `presentApi` (the value of ZARVO_PRESENT_API) is "vulkan" in any letter case.
inline bool presentsThroughGles(const QByteArray &presentApi)
{
    return presentApi.toLower() != "vulkan";
}

/// `contextType` is the core's libretro context type, 0 for a core that renders in software.
inline RenderPath chooseRenderPath(int contextType, bool gles, bool bridgeAvailable)
{
    if (contextType == 0)
        return gles ? RenderPath::SoftwareGles : RenderPath::SoftwareVulkan;
    if (contextType >= 1 && contextType <= 5)
        return gles ? RenderPath::GlDirect : RenderPath::GlInterop;
    if (contextType == 6)
        return gles && bridgeAvailable ? RenderPath::VulkanHeadless : RenderPath::VulkanHardware;
    return RenderPath::Unsupported;
}

} // namespace Zarvo
