/*
 * Looks up its Vulkan functions on every call, resets the caller's fence, submits the batch and
 * repairs the fence if the queue refuses. A success clears the refusal count but not the failure
 * flag, which stays set until clear(). The caller gets the submission's own result, whether or not
 * the fence could be replaced.
 */
#include "video/vulkan/FencedSubmission.h"

#include "support/LogCategories.h"
#include "video/vulkan/VulkanDeviceManager.h"

#include <QDebug>

namespace Zarvo {

VkResult FencedSubmission::submit(const VulkanDeviceManager &device, VkQueue queue,
                                  const VkSubmitInfo &info, VkFence &fence)
{
    auto reset = device.deviceFunction<PFN_vkResetFences>("vkResetFences");
    auto submitWork = device.deviceFunction<PFN_vkQueueSubmit>("vkQueueSubmit");
    auto create = device.deviceFunction<PFN_vkCreateFence>("vkCreateFence");
    auto destroy = device.deviceFunction<PFN_vkDestroyFence>("vkDestroyFence");
    // Checked before the reset, so this return leaves the fence as it was and counts no refusal.
    if (!reset || !submitWork || !create || !destroy)
        return VK_ERROR_INITIALIZATION_FAILED;
    if (fence)
        reset(device.vkDevice(), 1, &fence);
    const VkResult submitted = submitWork(queue, 1, &info, fence);
    if (submitted == VK_SUCCESS) {
        m_refusalsInARow = 0;
        return submitted;
    }
    // From the 60th refusal in a row on, exchange sets the flag and returns its old value, so this
    // is logged at most once until clear().
    if (const int refusals = ++m_refusalsInARow;
        refusals >= kRefusalsBeforeFailure && !m_failed.exchange(true))
        qCCritical(zarvoVulkan) << "FencedSubmission: the queue refused" << refusals
                                << "submissions in a row, the last with" << submitted;
    if (!fence)
        return submitted;
    // Nothing pending uses the fence that the refused submission was to signal.
    destroy(device.vkDevice(), fence, nullptr);
    fence = VK_NULL_HANDLE;
    const VkFenceCreateInfo signalled{.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO,
                                      .flags = VK_FENCE_CREATE_SIGNALED_BIT};
    if (const VkResult made = create(device.vkDevice(), &signalled, nullptr, &fence);
        made != VK_SUCCESS) {
        qCCritical(zarvoVulkan)
            << "FencedSubmission: no fence could replace a refused submission's:" << made;
        fence = VK_NULL_HANDLE;
        m_failed = true;
    }
    return submitted;
}

void FencedSubmission::clear()
{
    m_refusalsInARow = 0;
    m_failed = false;
}

} // namespace Zarvo
