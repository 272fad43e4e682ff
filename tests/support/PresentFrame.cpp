/*
 * Takes a single frame through acquire, present and advance; preAcquired tells the presenter that
 * the image is already taken, and a failed acquire returns before the slot advances.
 */
#include "support/PresentFrame.h"

#include "video/vulkan/VulkanPresenter.h"
#include "video/vulkan/VulkanSwapchainManager.h"

namespace Zarvo::Test {

bool presentFrame(VulkanSwapchainManager &swapchain, VulkanPresenter &presenter,
                  const FrameInfo &frame)
{
    FrameSyncInfo sync;
    sync.frameIndex = swapchain.currentFrame();
    if (!swapchain.acquireNextImage(sync.acquiredIndex))
        return false;
    sync.preAcquired = true;
    const bool shown = presenter.present(frame, sync);
    swapchain.advanceFrame();
    return shown;
}

} // namespace Zarvo::Test
