#pragma once

// The second version of the libretro Vulkan context negotiation, which the installed libretro
// headers predate: the core may create the instance and the device itself through wrappers that
// let the frontend add what it needs.

#include <libretro.h>
#include <libretro_vulkan.h>

/// Asks which negotiation version the frontend supports (experimental).
#define ZARVO_ENVIRONMENT_GET_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE_SUPPORT                      \
    (73 | RETRO_ENVIRONMENT_EXPERIMENTAL)

namespace Zarvo {

using retro_vulkan_create_instance_wrapper_t =
    VkInstance (*)(void *opaque, const VkInstanceCreateInfo *createInfo);
using retro_vulkan_create_instance_t =
    VkInstance (*)(PFN_vkGetInstanceProcAddr getInstanceProcAddr, const VkApplicationInfo *app,
                   retro_vulkan_create_instance_wrapper_t createInstanceWrapper, void *opaque);
using retro_vulkan_create_device_wrapper_t = VkDevice (*)(VkPhysicalDevice gpu, void *opaque,
                                                          const VkDeviceCreateInfo *createInfo);
using retro_vulkan_create_device2_t =
    bool (*)(retro_vulkan_context *context, VkInstance instance, VkPhysicalDevice gpu,
             VkSurfaceKHR surface, PFN_vkGetInstanceProcAddr getInstanceProcAddr,
             retro_vulkan_create_device_wrapper_t createDeviceWrapper, void *opaque);

/// The negotiation interface as a core of version 2 lays it out; the fields after
/// `destroy_device` exist only when `interface_version` is 2 or more.
struct NegotiationInterfaceV2
{
    retro_hw_render_context_negotiation_interface_type interface_type;
    unsigned interface_version;
    retro_vulkan_get_application_info_t get_application_info;
    retro_vulkan_create_device_t create_device;
    retro_vulkan_destroy_device_t destroy_device;
    retro_vulkan_create_instance_t create_instance;
    retro_vulkan_create_device2_t create_device2;
};

/// The version-2 fields of `interface`, or null for an older one.
inline const NegotiationInterfaceV2 *
negotiationV2(const retro_hw_render_context_negotiation_interface_vulkan *interface)
{
    if (!interface || interface->interface_version < 2)
        return nullptr;
    return reinterpret_cast<const NegotiationInterfaceV2 *>(interface);
}

} // namespace Zarvo
