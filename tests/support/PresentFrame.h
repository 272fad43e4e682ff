#pragma once

namespace Zarvo {
class VulkanPresenter;
class VulkanSwapchainManager;
struct FrameInfo;
} // namespace Zarvo

namespace Zarvo::Test {

/// Shows `frame` as the render thread does: takes the swapchain's next image, presents the frame
/// into it and moves on to the next frame slot. True when the frame reached the screen.
bool presentFrame(VulkanSwapchainManager &swapchain, VulkanPresenter &presenter,
                  const FrameInfo &frame);

} // namespace Zarvo::Test
