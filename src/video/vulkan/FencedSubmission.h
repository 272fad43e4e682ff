#pragma once

#include <vulkan/vulkan.h>

#include <atomic>

namespace Zarvo {

class VulkanDeviceManager;

/// Hands work to a queue with a fence that the next use of its slot waits on. The fence is reset
/// just before the submission; a refused submission would leave it unsignalled with nothing ever
/// to signal it, and every later wait on it would run into its timeout, frame after frame. The
/// fence is then replaced by a new, signalled one. Refusals that go on, or a fence that cannot be
/// made again, are a failure of the device. Submits on one thread at a time; failed() and clear()
/// from any.
class FencedSubmission
{
public:
    /// About a second of frames: a driver that refuses that long refuses for good.
    static constexpr int kRefusalsBeforeFailure = 60;

    /// Resets `fence`, which nothing pending may use, and submits `info` with it; on a refusal
    /// `fence` becomes a new signalled fence, or null when none could be made. The caller holds
    /// the queue's lock.
    VkResult submit(const VulkanDeviceManager &device, VkQueue queue, const VkSubmitInfo &info,
                    VkFence &fence);
    /// Submissions were refused for too long, or a refused one's fence could not be made again.
    bool failed() const { return m_failed; }
    /// A new device starts afresh.
    void clear();

private:
    std::atomic<int> m_refusalsInARow{0};
    std::atomic<bool> m_failed{false};
};

} // namespace Zarvo
