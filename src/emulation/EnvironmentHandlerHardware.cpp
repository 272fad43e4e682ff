// The hardware-render requests: which renderer receives a core's request for a GPU context, and
// which API the frontend prefers given how the current game is presented.

#include "emulation/EnvironmentHandler.h"

#include "input/LibretroInputAdapter.h"
#include "support/LogCategories.h"
#include "video/IHardwareRenderer.h"
#include "video/gl/OpenGLRenderer.h"
#include "video/vulkan/LibretroVulkanV2.h"
#include "video/vulkan/VulkanRenderer.h"

#include <QDebug>

namespace Zarvo {

namespace {

// Answers the core's calls about GPU rendering and passes what the core supplies to the renderer
// that is attached. The negotiation interface is kept in a member because the renderer may arrive
// later, and setVulkanRenderer then delivers it. m_glesOnlyPresentation and
// m_vulkanBridgeAvailable steer both the refusals in handleSetHwRender and the answer of
// handlePreferredHwRender, so a change to one method has to be matched in the other.
// forgetCoreLibraryPointers ends the cycle by dropping what came from the core. The flag declared
// here is shared by the whole process and limits the preference line to one log entry.
bool s_preferredLineLogged = false;

// A Vulkan core renders into images, not a framebuffer; the value marks that.
uintptr_t hardwareFramebufferMarker()
{
    // Complementing a zero of type uintptr_t sets every bit at full pointer width, so the marker
    // differs from 0, which names the default framebuffer in OpenGL.
    return ~uintptr_t(0);
}

} // namespace

// The flag decides, not the struct, because a refused context type can leave its data in
// m_hwRenderCallback. The result points at a member, so its contents change with the next request.
const retro_hw_render_callback *EnvironmentHandler::hwRenderCallback() const
{
    return m_hwRenderEnabled ? &m_hwRenderCallback : nullptr;
}

// Sets the typed and the general pointer together, so Vulkan-only calls and IHardwareRenderer
// calls reach the same object. Null detaches both.
void EnvironmentHandler::setVulkanRenderer(VulkanRenderer *renderer)
{
    m_vulkanRenderer = renderer;
    m_renderer = renderer;
    // Without a renderer, handleNegotiationInterface could only store the interface, so it is
    // delivered here. The member keeps its value afterwards, and a replacement renderer receives
    // it too.
    if (renderer && m_pendingNegotiationInterface)
        renderer->setNegotiationInterface(m_pendingNegotiationInterface);
}

// Belongs before the core's library is unloaded: its function pointers are dead from then on, and
// a call through one would jump into unmapped memory. The renderers themselves stay attached.
void EnvironmentHandler::forgetCoreLibraryPointers()
{
    // Typed keys go to the core's keyboard callback, which goes with its game.
    if (m_inputAdapter)
        m_inputAdapter->setKeyboardCallback(nullptr);
    m_hwRenderCallback = {};
    m_hwRenderEnabled = false;
    // Clearing the renderer's side alone would not do, since setVulkanRenderer would hand the old
    // interface to the next renderer.
    m_pendingNegotiationInterface = nullptr;
    if (m_vulkanRenderer)
        m_vulkanRenderer->forgetNegotiationInterface();
}

void EnvironmentHandler::onRepeatedFrame()
{
    if (m_vulkanRenderer)
        m_vulkanRenderer->noteRepeatedFrame();
}

// False refuses the context. On success the core's own struct has been modified, because libretro
// expects the frontend to fill in its callbacks there.
bool EnvironmentHandler::handleSetHwRender(retro_hw_render_callback *callback)
{
    if (!callback)
        return false;

    const auto type = callback->context_type;
    // With GLES-only presentation the GLES types pass, and Vulkan passes if the bridge exists. The
    // refusals in this block return before m_hwRenderCallback and m_hwRenderEnabled are touched.
    if (m_glesOnlyPresentation) {
        if (type == RETRO_HW_CONTEXT_VULKAN && !m_vulkanBridgeAvailable) {
            qCWarning(zarvoEmulation)
                << "EnvironmentHandler: refusing hardware rendering -- this core"
                << "wants Vulkan" << callback->version_major << "." << callback->version_minor
                << "and this device cannot present Vulkan output. The core may"
                << "fall back to software rendering.";
            return false;
        }
        if (type == RETRO_HW_CONTEXT_OPENGL || type == RETRO_HW_CONTEXT_OPENGL_CORE) {
            qCWarning(zarvoEmulation)
                << "EnvironmentHandler: refusing hardware rendering -- this core"
                << "wants desktop OpenGL" << callback->version_major << "."
                << callback->version_minor
                << "and this device provides OpenGL ES only. The core may fall"
                << "back to software rendering.";
            return false;
        }
    }

    // Logged and kept before the type is judged, so the log shows what a refused core asked for.
    m_hwRenderCallback = *callback;
    // Provisional: the type check below takes it back for an unsupported type. The copy above
    // holds the struct as the core passed it, before any frontend callback is written into it.
    m_hwRenderEnabled = true;
    qCInfo(zarvoEmulation) << "EnvironmentHandler: core requests hardware rendering, context type"
                           << type << "version" << callback->version_major << "."
                           << callback->version_minor;

    // The range test leans on libretro's numbering, where OPENGL is 1 and OPENGLES_VERSION is 5,
    // with the other GL and GLES types between them. Vulkan is 6 and needs its own test, while
    // NONE (0) and the Direct3D types above 6 are refused.
    if (type != RETRO_HW_CONTEXT_VULKAN
        && !(type >= RETRO_HW_CONTEXT_OPENGL && type <= RETRO_HW_CONTEXT_OPENGLES_VERSION)) {
        qCWarning(zarvoEmulation) << "EnvironmentHandler: Unsupported hardware context type:"
                                  << type;
        m_hwRenderEnabled = false;
        return false;
    }

    if (type == RETRO_HW_CONTEXT_VULKAN) {
        qCDebug(zarvoEmulation) << "EnvironmentHandler: Vulkan hardware rendering requested";
        if (m_renderer) {
            m_renderer->setHwRenderCallback(*callback);
            callback->get_current_framebuffer = hardwareFramebufferMarker;
        }
        // Sent even when no renderer is attached, so a receiver learns of the request in either
        // case.
        emit hardwareRenderingRequested(*callback);
        return true;
    }

    qCWarning(zarvoEmulation) << "!!!HW_RENDER!!!"
                              << "context_type:" << type << "version:" << callback->version_major
                              << "." << callback->version_minor << "depth:" << callback->depth
                              << "stencil:" << callback->stencil
                              << "bottom_left_origin:" << callback->bottom_left_origin
                              << "cache_context:" << callback->cache_context;
    // Both callbacks are static members, since the libretro signatures carry no object pointer.
    // They are filled in before the struct goes to the renderer and out with the signal, so both
    // receive the completed version.
    callback->get_current_framebuffer = OpenGLRenderer::getCurrentFramebufferCallback;
    callback->get_proc_address = OpenGLRenderer::getProcAddressCallback;
    if (m_openGLRenderer)
        m_openGLRenderer->setHwRenderCallback(*callback);
    emit hardwareRenderingRequested(*callback);
    return true;
}

bool EnvironmentHandler::handleGetHwRenderInterface(const retro_hw_render_interface **interface)
{
    qCInfo(zarvoEmulation) << "EnvironmentHandler: core asked for the hardware render interface";
    if (!interface) {
        qCDebug(zarvoEmulation) << "  Returning false - data pointer is null";
        return false;
    }
    // An explicit provider takes precedence, so the interface can come from a different object
    // than the one that presents.
    IHardwareRenderer *provider = m_hwInterfaceProvider ? m_hwInterfaceProvider : m_renderer;
    if (!provider) {
        qCDebug(zarvoEmulation) << "  Returning false - no renderer available";
        return false;
    }
    const retro_hw_render_interface *answer = provider->getHwRenderInterface();
    qCInfo(zarvoEmulation) << "EnvironmentHandler: hardware render interface is"
                           << (answer ? "available" : "NOT available yet") << "(provider"
                           << (m_hwInterfaceProvider ? "explicit" : "presenter") << ")";
    // The type has to be checked before the cast: the general struct holds only type and version,
    // and reading the Vulkan fields of any other interface would run past what is known to be
    // there.
    if (answer && answer->interface_type == RETRO_HW_RENDER_INTERFACE_VULKAN) {
        const auto *vulkan = reinterpret_cast<const retro_hw_render_interface_vulkan *>(answer);
        qCDebug(zarvoEmulation) << "  type:" << vulkan->interface_type
                                << "version:" << vulkan->interface_version
                                << "instance:" << static_cast<const void *>(vulkan->instance)
                                << "gpu:" << static_cast<const void *>(vulkan->gpu)
                                << "device:" << static_cast<const void *>(vulkan->device)
                                << "queue:" << static_cast<const void *>(vulkan->queue)
                                << "queue index:" << vulkan->queue_index
                                << "instance proc:" << (vulkan->get_instance_proc_addr != nullptr)
                                << "device proc:" << (vulkan->get_device_proc_addr != nullptr);
    }
    *interface = answer;
    // A null answer has been written through as well, so the core sees null together with false.
    // The two early returns leave its pointer untouched.
    return answer != nullptr;
}

bool EnvironmentHandler::handleNegotiationInterface(
    const retro_hw_render_context_negotiation_interface *interface)
{
    qCDebug(zarvoEmulation)
        << "EnvironmentHandler::handleSetHwRenderContextNegotiationInterface called";
    if (!interface)
        return false;
    if (interface->interface_type != RETRO_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE_VULKAN) {
        qCWarning(zarvoEmulation)
            << "EnvironmentHandler: Non-Vulkan negotiation interface not supported";
        return false;
    }
    const auto *vulkan =
        reinterpret_cast<const retro_hw_render_context_negotiation_interface_vulkan *>(interface);
    // Kept by address, not copied, so the core's struct must stay alive until
    // forgetCoreLibraryPointers runs. Storing it before the renderer check is what lets a later
    // renderer receive it.
    m_pendingNegotiationInterface = vulkan;
    qCDebug(zarvoEmulation) << "EnvironmentHandler: Received Vulkan negotiation interface:"
                            << vulkan->interface_version
                            << "get_application_info:" << (vulkan->get_application_info != nullptr)
                            << "create_device:" << (vulkan->create_device != nullptr)
                            << "destroy_device:" << (vulkan->destroy_device != nullptr);
    // Version 2 adds these two members at the end of the struct. They are read only when
    // negotiationV2 returns a pointer, since a version 1 struct ends before them.
    if (const NegotiationInterfaceV2 *v2 = negotiationV2(vulkan)) {
        qCDebug(zarvoEmulation) << "  create_instance (v2):" << (v2->create_instance != nullptr);
        qCDebug(zarvoEmulation) << "  create_device2 (v2):" << (v2->create_device2 != nullptr);
    }
    if (m_vulkanRenderer) {
        qCDebug(zarvoEmulation)
            << "EnvironmentHandler: Passing negotiation interface to existing renderer";
        // With a renderer attached, its verdict becomes the core's answer; with none, the
        // interface is accepted unseen.
        return m_vulkanRenderer->setNegotiationInterface(vulkan);
    }
    return true;
}

// The core fills in the type it asks about and gets the supported version written back into the
// same struct. Any other type is refused with the struct unchanged.
bool EnvironmentHandler::handleNegotiationSupport(
    retro_hw_render_context_negotiation_interface *interface)
{
    if (!interface || interface->interface_type != RETRO_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE_VULKAN)
        return false;
    interface->interface_version = 2;
    return true;
}

bool EnvironmentHandler::handlePreferredHwRender(retro_hw_context_type *type)
{
    if (!type)
        return false;

    // GLES-only presentation without the bridge gives false and so OPENGLES3. If presentation is
    // not GLES-only, or the bridge exists, the default is Vulkan.
    const bool vulkanAllowed = !m_glesOnlyPresentation || m_vulkanBridgeAvailable;
    const retro_hw_context_type fallback =
        vulkanAllowed ? RETRO_HW_CONTEXT_VULKAN : RETRO_HW_CONTEXT_OPENGLES3;
    retro_hw_context_type chosen = fallback;
    const char *source = "platform default";

    // Lowercasing makes "Vulkan" and "VULKAN" equal to "vulkan". An unset variable reads as an
    // empty string and keeps the default without a warning.
    const QString wish = qEnvironmentVariable("ZARVO_PREFERRED_HW_RENDER").toLower();
    if (wish == QLatin1String("gles")) {
        chosen = RETRO_HW_CONTEXT_OPENGLES3;
        source = "ZARVO_PREFERRED_HW_RENDER";
    } else if (wish == QLatin1String("vulkan")) {
        // The wish for Vulkan is honoured only where handleSetHwRender would also accept it;
        // otherwise the core would be steered to a context that is then refused.
        if (vulkanAllowed) {
            chosen = RETRO_HW_CONTEXT_VULKAN;
            source = "ZARVO_PREFERRED_HW_RENDER";
        } else {
            qCWarning(zarvoEmulation)
                << "EnvironmentHandler: ZARVO_PREFERRED_HW_RENDER=vulkan ignored --"
                << "presentation is GLES-only and no AHardwareBuffer bridge is"
                << "available, so a Vulkan frame would have nowhere to go";
        }
    } else if (!wish.isEmpty()) {
        qCWarning(zarvoEmulation).noquote()
            << "EnvironmentHandler: ZARVO_PREFERRED_HW_RENDER=" + wish
            << "not understood -- it takes 'vulkan' or 'gles'";
    }

    // Only the logging happens once. The choice is worked out anew on each call.
    if (!s_preferredLineLogged) {
        s_preferredLineLogged = true;
        qCInfo(zarvoEmulation) << "EnvironmentHandler: preferred HW render ="
                               << (chosen == RETRO_HW_CONTEXT_VULKAN ? "vulkan" : "gles3") << "("
                               << source << "-- glesOnlyPresentation" << m_glesOnlyPresentation
                               << "bridge" << m_vulkanBridgeAvailable << ")";
    }
    *type = chosen;
    return true;
}

} // namespace Zarvo
