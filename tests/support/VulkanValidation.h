#pragma once

#include <QByteArrayList>
#include <QStringList>

class QVulkanInstance;

// The validation layer's errors, for tests that drive a Vulkan device and must leave none behind.
// The layer reports from whichever thread made the call (the render thread too).

namespace Zarvo::Test::VulkanValidation {

/// Creates `instance` for Vulkan 1.2 with `extensions` and the validation layer, whose errors are
/// recorded from then on, apart from those whose message contains one of `ignored`. False without
/// a driver or without the layer.
[[nodiscard]] bool createInstance(QVulkanInstance &instance, const QByteArrayList &extensions,
                                  const QByteArrayList &ignored = {});
void clear();
/// A copy, safe to read while other threads go on calling the device.
QStringList errors();

} // namespace Zarvo::Test::VulkanValidation
