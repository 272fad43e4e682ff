/*
 * Resolves three Android buffer functions at run time and passes calls on to them. Each public
 * function first goes through `resolveOnce`, either directly or by way of `available`, so callers
 * need no set-up call. The outcome lives in `g_binding`, shared by the whole process without a
 * lock. `allocate` and `describe` translate between `Desc` and the layout Android expects; a
 * reference gained from `allocate` is given back with `release`.
 */
#include "video/bridge/Ahb.h"
#include "support/LogCategories.h"

#include <QDebug>

#include <dlfcn.h>

namespace Zarvo::Ahb {

namespace {

// Android's AHardwareBuffer_Desc, field for field; the last two are reserved and must be 0.
struct NdkDesc
{
    uint32_t width;
    uint32_t height;
    uint32_t layers;
    uint32_t format;
    uint64_t usage;
    uint32_t stride;
    uint32_t rfu0;
    uint64_t rfu1;
};

using AllocateFunction = int (*)(const NdkDesc *desc, AHardwareBuffer **buffer);
using DescribeFunction = void (*)(const AHardwareBuffer *buffer, NdkDesc *desc);
using ReleaseFunction = void (*)(AHardwareBuffer *buffer);
using HybrisDlopen = void *(*)(const char *name, int flags);
using HybrisDlsym = void *(*)(void *handle, const char *name);

constexpr const char *kUnavailable = "libhybris could not supply libnativewindow";

// The three pointers are either all null or all set, which is why `available` need test just one
// of them.
struct Binding
{
    AllocateFunction allocate = nullptr;
    DescribeFunction describe = nullptr;
    ReleaseFunction release = nullptr;
    const char *provider = kUnavailable;
    // Means that binding was tried, not that it worked.
    bool resolved = false;
};
Binding g_binding;

// The Android side is reached through libhybris's own loader: the system's dlopen cannot load
// Android (bionic) libraries. Both libraries stay loaded for the life of the process.
void bindThroughHybris()
{
    void *hybris = dlopen("libhybris-common.so.1", RTLD_NOW);
    if (!hybris)
        return;
    const auto androidOpen = reinterpret_cast<HybrisDlopen>(dlsym(hybris, "hybris_dlopen"));
    const auto androidSym = reinterpret_cast<HybrisDlsym>(dlsym(hybris, "hybris_dlsym"));
    if (!androidOpen || !androidSym)
        return;
    void *nativeWindow = androidOpen("libnativewindow.so", RTLD_NOW);
    if (!nativeWindow)
        return;
    const auto allocate =
        reinterpret_cast<AllocateFunction>(androidSym(nativeWindow, "AHardwareBuffer_allocate"));
    const auto describe =
        reinterpret_cast<DescribeFunction>(androidSym(nativeWindow, "AHardwareBuffer_describe"));
    const auto release =
        reinterpret_cast<ReleaseFunction>(androidSym(nativeWindow, "AHardwareBuffer_release"));
    // All or nothing: with a partial set, `available` could answer true and `describe` would then
    // call a null pointer.
    if (!allocate || !describe || !release)
        return;
    g_binding.allocate = allocate;
    g_binding.describe = describe;
    g_binding.release = release;
    g_binding.provider = "hybris";
}

void resolveOnce()
{
    if (g_binding.resolved)
        return;
    // Set before the attempt, so that a failed binding is remembered too and later calls return at
    // once.
    g_binding.resolved = true;
    bindThroughHybris();
    qCInfo(zarvoBridge) << "Ahb: allocator provider =" << g_binding.provider
                        << (g_binding.allocate ? "(usable)" : "(unusable)");
}

} // namespace

bool available()
{
    resolveOnce();
    return g_binding.allocate != nullptr;
}

const char *provider()
{
    resolveOnce();
    return g_binding.provider;
}

AHardwareBuffer *allocate(const Desc &desc)
{
    if (!available())
        return nullptr;
    // The stride is the allocator's to choose, so `desc.stride` is not passed on; `describe` reads
    // the real one back.
    const NdkDesc ndk{.width = desc.width,
                      .height = desc.height,
                      .layers = desc.layers,
                      .format = desc.format,
                      .usage = desc.usage,
                      .stride = 0,
                      .rfu0 = 0,
                      .rfu1 = 0};
    AHardwareBuffer *buffer = nullptr;
    const int result = g_binding.allocate(&ndk, &buffer);
    // Success needs both a zero result and a buffer; a zero result with a null buffer is logged as
    // a failure with rc = 0.
    if (result == 0 && buffer)
        return buffer;
    qCWarning(zarvoBridge) << "Ahb: allocate" << desc.width << "x" << desc.height << "format"
                           << desc.format << "usage" << Qt::hex << Qt::showbase << desc.usage
                           << Qt::dec << Qt::noshowbase << "failed, rc =" << result;
    return nullptr;
}

bool describe(AHardwareBuffer *buffer, Desc *desc)
{
    // The null checks come first, so such a call returns false without starting the binding. On
    // false, `*desc` is left untouched.
    if (!buffer || !desc || !available())
        return false;
    NdkDesc ndk{};
    g_binding.describe(buffer, &ndk);
    *desc = Desc{.width = ndk.width,
                 .height = ndk.height,
                 .layers = ndk.layers,
                 .format = ndk.format,
                 .usage = ndk.usage,
                 .stride = ndk.stride};
    return true;
}

void release(AHardwareBuffer *buffer)
{
    if (buffer && available())
        g_binding.release(buffer);
}

} // namespace Zarvo::Ahb
