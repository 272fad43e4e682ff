#pragma once

#include <QByteArray>
#include <QString>
#include <QVersionNumber>

#include <cstdint>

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

/// The Vulkan API version of the instance made for a core, from the packed version the core's
/// application info asks for (0 when it gives none): 1.3 and newer as asked, anything older as
/// 1.2.0, which the device, HDR and interop code need at least.
inline QVersionNumber coreInstanceApiVersion(uint32_t requested)
{
    const int major = int(requested >> 22);
    const int minor = int((requested >> 12) & 0x3FF);
    const int patch = int(requested & 0xFFF);
    if (major == 0 || (major == 1 && minor <= 2))
        return QVersionNumber(1, 2, 0);
    return QVersionNumber(major, minor, patch);
}

/// Whether a core's device negotiation gets a stand-in surface where there is none: Dolphin
/// builds its device around one. `wish` (ZARVO_NEGOTIATION_SURFACE) decides only as "1" or "0".
inline bool negotiationWantsSurface(const QString &libraryName, const QByteArray &wish)
{
    if (wish == "1" || wish == "0")
        return wish == "1";
    return libraryName.contains(QLatin1String("dolphin"), Qt::CaseInsensitive);
}

} // namespace Zarvo
