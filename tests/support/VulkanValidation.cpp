/*
 * Collects validation errors in a global list through a debug filter installed on the instance.
 * The filter may run on any thread, so one mutex guards both the errors and the ignored texts.
 * Both are shared by all instances in the process.
 */
#include "support/VulkanValidation.h"

#include <QMutex>
#include <QVulkanInstance>

namespace Zarvo::Test::VulkanValidation {
namespace {

QMutex g_mutex;
QStringList g_errors;
QByteArrayList g_ignored;

bool record(VkDebugReportFlagsEXT flags, VkDebugReportObjectTypeEXT, uint64_t, size_t, int32_t,
            const char *, const char *message)
{
    // Warnings and other reports are not recorded.
    if (!(flags & VK_DEBUG_REPORT_ERROR_BIT_EXT))
        return false;
    const QByteArray text(message);
    const QMutexLocker lock(&g_mutex);
    for (const QByteArray &ignored : std::as_const(g_ignored))
        if (text.contains(ignored))
            return false;
    g_errors << QString::fromUtf8(text);
    // False also lets Qt print the message as usual.
    return false;
}

} // namespace

bool createInstance(QVulkanInstance &instance, const QByteArrayList &extensions,
                    const QByteArrayList &ignored)
{
    {
        const QMutexLocker lock(&g_mutex);
        g_ignored = ignored;
    }
    instance.setApiVersion(QVersionNumber(1, 2));
    instance.setExtensions(extensions);
    instance.setLayers({"VK_LAYER_KHRONOS_validation"});
    if (!instance.create()) {
        qWarning("VulkanValidation: no Vulkan driver");
        return false;
    }
    // Qt drops layers it cannot find and still creates the instance, so success alone does not
    // prove the layer is present.
    if (!instance.layers().contains("VK_LAYER_KHRONOS_validation")) {
        qWarning("VulkanValidation: no validation layer");
        return false;
    }
    instance.installDebugOutputFilter(record);
    return true;
}

void clear()
{
    const QMutexLocker lock(&g_mutex);
    g_errors.clear();
}

QStringList errors()
{
    const QMutexLocker lock(&g_mutex);
    return g_errors;
}

} // namespace Zarvo::Test::VulkanValidation
