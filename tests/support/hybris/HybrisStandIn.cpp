// A stand-in for libhybris-common.so.1, preloaded into the tests of the hardware-buffer bridge
// (with QT_XCB_GL_INTEGRATION=xcb_egl). It opens a "libnativewindow.so" whose buffers are plain
// memory records; the test Vulkan layer backs each with exportable Vulkan memory when Vulkan
// imports it. Being preloaded, its eglGetProcAddress comes before Mesa's and answers the Android
// EGL functions: an EGL image of a buffer becomes the buffer's memory imported with
// GL_EXT_memory_object_fd, and a native fence becomes a poll on its descriptor. Every other name
// goes on to Mesa.

#include "support/hybris/StandInBuffer.h"

#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>

// Two lookup functions are the way in: hybris_dlsym hands out the buffer functions, and
// eglGetProcAddress hands out the EGL and GL replacements. A buffer is allocated first and can
// become an EGL image only once its memoryFd is set; the GL memory object is made later still,
// when the image is first bound to a texture. Buffers are reference counted, and an image holds a
// reference of its own. The images and fences created here are remembered in two mutex-guarded
// sets, and a handle found in neither goes on to Mesa's function of the same name.
#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))

using Zarvo::Test::StandInBuffer;
using Zarvo::Test::standInBuffer;

namespace {

// Android's AHardwareBuffer_Desc.
struct Desc
{
    // Callers fill and read this struct through untyped function pointers, so field order and
    // widths are a binary contract: usage sits at byte 16, stride at 24, and the whole takes 40
    // bytes.
    uint32_t width;
    uint32_t height;
    uint32_t layers;
    uint32_t format;
    uint64_t usage;
    uint32_t stride;
    uint32_t rfu0;
    uint64_t rfu1;
};

constexpr int kInvalidArgument = -22;
constexpr unsigned kEglNativeBufferAndroid = 0x3140;
constexpr unsigned kEglSyncNativeFenceAndroid = 0x3144;
constexpr int kEglSyncNativeFenceFdAndroid = 0x3145;
constexpr int kEglNone = 0x3038;
constexpr unsigned kEglTrue = 1;
constexpr int kEglConditionSatisfied = 0x30F6;
constexpr int kEglTimeoutExpired = 0x30F5;
constexpr unsigned kGlRgba8 = 0x8058;
constexpr unsigned kGlHandleTypeOpaqueFd = 0x9586;
constexpr unsigned kGlDedicatedMemoryObject = 0x9581;

// Raised once per allocation and lowered only when the last reference goes, so a buffer its
// allocator has released still counts while an EGL image holds it.
std::atomic<int> g_liveBuffers{0};
// Only the address matters; the char is never read or written.
char g_nativeWindow; // the handle "libnativewindow.so" opens as

void acquire(StandInBuffer *buffer)
{
    buffer->references.fetch_add(1);
}

void releaseBuffer(StandInBuffer *buffer)
{
    // fetch_sub returns the count before the subtraction. With two holders the first release sees
    // 2 and leaves; the second sees 1 and frees the buffer.
    if (buffer->references.fetch_sub(1) != 1)
        return;
    // The descriptor is negative until memory has been attached, so a buffer that was never
    // imported has nothing to close.
    if (buffer->memoryFd >= 0)
        ::close(buffer->memoryFd);
    buffer->magic = 0;
    delete buffer;
    g_liveBuffers.fetch_sub(1);
}

int allocateBuffer(const Desc *desc, void **out)
{
    // The checks come before the allocation, so a refused call leaves *out untouched and the live
    // count unchanged.
    if (!desc || !out || desc->width == 0 || desc->height == 0 || desc->layers == 0)
        return kInvalidArgument;
    auto *buffer = new StandInBuffer;
    buffer->width = desc->width;
    buffer->height = desc->height;
    buffer->layers = desc->layers;
    buffer->format = desc->format;
    buffer->usage = desc->usage;
    // Stride is counted in pixels, not bytes, and rows have no padding: a buffer 64 wide reports a
    // stride of 64.
    buffer->stride = desc->width;
    g_liveBuffers.fetch_add(1);
    *out = buffer;
    return 0;
}

void describeBuffer(const void *pointer, Desc *desc)
{
    // A pointer that standInBuffer does not recognise leaves *desc as the caller had it; there is
    // no error to return.
    const StandInBuffer *buffer = standInBuffer(pointer);
    if (!buffer || !desc)
        return;
    *desc = Desc{buffer->width,
                 buffer->height,
                 buffer->layers,
                 buffer->format,
                 buffer->usage,
                 buffer->stride,
                 0,
                 0};
}

void acquireBuffer(void *pointer)
{
    if (StandInBuffer *buffer = standInBuffer(pointer))
        acquire(buffer);
}

void releaseBufferPointer(void *pointer)
{
    if (StandInBuffer *buffer = standInBuffer(pointer))
        releaseBuffer(buffer);
}

// --- EGL ---------------------------------------------------------------------------------------

using GetProcAddress = void *(*)(const char *name);

void *mesaProc(const char *name)
{
    // RTLD_NEXT searches the libraries after this one. An ordinary lookup could find the
    // eglGetProcAddress below, which calls back here and would recurse without end. The result is
    // looked up once and kept.
    static const auto next =
        reinterpret_cast<GetProcAddress>(dlsym(RTLD_NEXT, "eglGetProcAddress"));
    return next ? next(name) : nullptr;
}

// F must match the real function's signature exactly, since the cast hides any mismatch from the
// compiler.
template <typename F>
F mesa(const char *name)
{
    return reinterpret_cast<F>(mesaProc(name));
}

struct Image
{
    // A counted reference, taken in createImage and given back in destroyImage.
    StandInBuffer *buffer = nullptr;
    // Stays 0 until the image is first bound to a texture, which is how destroyImage knows whether
    // there is anything to delete.
    unsigned memoryObject = 0;
};

struct Sync
{
    // Owned by the Sync: createSync stores the caller's descriptor without duplicating it, and
    // destroySync closes it.
    int fd = -1;
};

// Guards both sets. Handles are compared by address alone, so a foreign handle is never
// dereferenced to find out whose it is.
std::mutex g_objectsMutex;
std::set<const void *> g_images;
std::set<const void *> g_syncs;

bool isOurs(const std::set<const void *> &objects, const void *object)
{
    const std::lock_guard lock(g_objectsMutex);
    return objects.count(object) != 0;
}

void remember(std::set<const void *> &objects, const void *object)
{
    const std::lock_guard lock(g_objectsMutex);
    objects.insert(object);
}

void forget(std::set<const void *> &objects, const void *object)
{
    const std::lock_guard lock(g_objectsMutex);
    objects.erase(object);
}

void *getNativeClientBuffer(const void *buffer)
{
    // The client buffer is the same pointer under another type. No reference is taken here;
    // createImage takes one.
    return standInBuffer(buffer) ? const_cast<void *>(buffer) : nullptr;
}

using CreateImage = void *(*)(void *, void *, unsigned, void *, const int *);
void *createImage(void *display, void *context, unsigned target, void *clientBuffer,
                  const int *attributes)
{
    if (target != kEglNativeBufferAndroid)
        return mesa<CreateImage>("eglCreateImageKHR")(display, context, target, clientBuffer,
                                                      attributes);
    StandInBuffer *buffer = standInBuffer(clientBuffer);
    // Memory exists only once Vulkan imported the buffer.
    if (!buffer || buffer->memoryFd < 0)
        return nullptr;
    // Keeps the memory alive for the image even if the application releases its buffer first.
    acquire(buffer);
    auto *image = new Image{.buffer = buffer};
    remember(g_images, image);
    return image;
}

using DestroyImage = unsigned (*)(void *, void *);
unsigned destroyImage(void *display, void *pointer)
{
    if (!isOurs(g_images, pointer))
        return mesa<DestroyImage>("eglDestroyImageKHR")(display, pointer);
    // Forgotten before it is deleted, because a freed address left in the set could later match a
    // Mesa handle allocated at the same place.
    forget(g_images, pointer);
    auto *image = static_cast<Image *>(pointer);
    if (image->memoryObject) {
        using DeleteMemoryObjects = void (*)(int, const unsigned *);
        mesa<DeleteMemoryObjects>("glDeleteMemoryObjectsEXT")(1, &image->memoryObject);
    }
    releaseBuffer(image->buffer);
    delete image;
    return kEglTrue;
}

using ImageTargetTexture = void (*)(unsigned, void *);
void imageTargetTexture(unsigned target, void *pointer)
{
    if (!isOurs(g_images, pointer)) {
        mesa<ImageTargetTexture>("glEGLImageTargetTexture2DOES")(target, pointer);
        return;
    }
    using CreateMemoryObjects = void (*)(int, unsigned *);
    using MemoryObjectParameteriv = void (*)(unsigned, unsigned, const int *);
    using ImportMemoryFd = void (*)(unsigned, uint64_t, unsigned, int);
    using TexStorageMem2D = void (*)(unsigned, int, unsigned, int, int, unsigned, uint64_t);
    auto *image = static_cast<Image *>(pointer);
    StandInBuffer *buffer = image->buffer;
    // The import happens once per image; later binds reuse the memory object.
    if (!image->memoryObject) {
        mesa<CreateMemoryObjects>("glCreateMemoryObjectsEXT")(1, &image->memoryObject);
        // Marks the memory as a dedicated allocation, which has to be set before the import, as a
        // memory object's parameters are fixed from then on.
        const int dedicated = 1;
        mesa<MemoryObjectParameteriv>("glMemoryObjectParameterivEXT")(
            image->memoryObject, kGlDedicatedMemoryObject, &dedicated);
        // OpenGL takes the descriptor it is given; the buffer keeps its own.
        mesa<ImportMemoryFd>("glImportMemoryFdEXT")(image->memoryObject, buffer->memorySize,
                                                    kGlHandleTypeOpaqueFd, ::dup(buffer->memoryFd));
    }
    // The storage has one level at offset 0 and is RGBA8 whatever the buffer's format field says.
    mesa<TexStorageMem2D>("glTexStorageMem2DEXT")(target, 1, kGlRgba8, int(buffer->width),
                                                  int(buffer->height), image->memoryObject, 0);
}

using CreateSync = void *(*)(void *, unsigned, const int *);
void *createSync(void *display, unsigned type, const int *attributes)
{
    if (type != kEglSyncNativeFenceAndroid)
        return mesa<CreateSync>("eglCreateSyncKHR")(display, type, attributes);
    int fd = -1;
    // Attributes are key and value pairs, hence the step of two, so a value equal to the
    // terminator cannot end the list early. A null list leaves fd at -1 and the call returns null.
    for (const int *attribute = attributes; attribute && *attribute != kEglNone; attribute += 2) {
        if (attribute[0] == kEglSyncNativeFenceFdAndroid)
            fd = attribute[1];
    }
    if (fd < 0)
        return nullptr;
    auto *sync = new Sync{.fd = fd};
    remember(g_syncs, sync);
    return sync;
}

bool pollSignalled(int fd, int timeoutMs)
{
    // A fence descriptor becomes readable when it signals. A timeout of 0 only asks for the
    // present state.
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    return ::poll(&entry, 1, timeoutMs) > 0;
}

using WaitSync = int (*)(void *, void *, int);
int waitSync(void *display, void *pointer, int flags)
{
    if (!isOurs(g_syncs, pointer))
        return mesa<WaitSync>("eglWaitSyncKHR")(display, pointer, flags);
    // The phone waits on the GPU; here the thread waits, which orders the frame all the same.
    pollSignalled(static_cast<Sync *>(pointer)->fd, 2000);
    return int(kEglTrue);
}

using ClientWaitSync = int (*)(void *, void *, int, uint64_t);
int clientWaitSync(void *display, void *pointer, int flags, uint64_t timeoutNs)
{
    if (!isOurs(g_syncs, pointer))
        return mesa<ClientWaitSync>("eglClientWaitSyncKHR")(display, pointer, flags, timeoutNs);
    // Comparing in nanoseconds before narrowing keeps huge values, such as EGL's "forever", from
    // overflowing int; they become 2000 ms. Division rounds down: 16,666,666 ns waits 16 ms, and
    // 999,999 ns does not wait at all.
    const int timeoutMs = timeoutNs > 2'000'000'000 ? 2000 : int(timeoutNs / 1'000'000);
    return pollSignalled(static_cast<Sync *>(pointer)->fd, timeoutMs) ? kEglConditionSatisfied
                                                                      : kEglTimeoutExpired;
}

using DestroySync = unsigned (*)(void *, void *);
unsigned destroySync(void *display, void *pointer)
{
    if (!isOurs(g_syncs, pointer))
        return mesa<DestroySync>("eglDestroySyncKHR")(display, pointer);
    forget(g_syncs, pointer);
    auto *sync = static_cast<Sync *>(pointer);
    ::close(sync->fd);
    delete sync;
    return kEglTrue;
}

struct Override
{
    const char *name;
    void *function;
};

// The casts to void * drop the types, so each function must keep the signature callers expect
// under its name. A new override needs only an entry here.
const Override kOverrides[] = {
    {"eglGetNativeClientBufferANDROID", reinterpret_cast<void *>(&getNativeClientBuffer)},
    {"eglCreateImageKHR", reinterpret_cast<void *>(&createImage)},
    {"eglDestroyImageKHR", reinterpret_cast<void *>(&destroyImage)},
    {"glEGLImageTargetTexture2DOES", reinterpret_cast<void *>(&imageTargetTexture)},
    {"eglCreateSyncKHR", reinterpret_cast<void *>(&createSync)},
    {"eglWaitSyncKHR", reinterpret_cast<void *>(&waitSync)},
    {"eglClientWaitSyncKHR", reinterpret_cast<void *>(&clientWaitSync)},
    {"eglDestroySyncKHR", reinterpret_cast<void *>(&destroySync)},
};

} // namespace

STAND_IN_EXPORT void *hybris_dlopen(const char *name, int)
{
    // The name must match exactly: the same library given with a folder in front yields null.
    return name && std::strcmp(name, "libnativewindow.so") == 0 ? &g_nativeWindow : nullptr;
}

STAND_IN_EXPORT void *hybris_dlsym(void *handle, const char *name)
{
    // Only the handle from hybris_dlopen is accepted, and unknown names give null, as a missing
    // symbol would.
    if (handle != &g_nativeWindow || !name)
        return nullptr;
    if (std::strcmp(name, "AHardwareBuffer_allocate") == 0)
        return reinterpret_cast<void *>(&allocateBuffer);
    if (std::strcmp(name, "AHardwareBuffer_describe") == 0)
        return reinterpret_cast<void *>(&describeBuffer);
    if (std::strcmp(name, "AHardwareBuffer_acquire") == 0)
        return reinterpret_cast<void *>(&acquireBuffer);
    if (std::strcmp(name, "AHardwareBuffer_release") == 0)
        return reinterpret_cast<void *>(&releaseBufferPointer);
    return nullptr;
}

STAND_IN_EXPORT void *eglGetProcAddress(const char *name)
{
    for (const Override &entry : kOverrides) {
        if (name && std::strcmp(name, entry.name) == 0)
            return entry.function;
    }
    return mesaProc(name);
}

/// Buffers not yet released by everyone who holds them, for the tests' leak checks.
STAND_IN_EXPORT int zarvo_stand_in_live_buffers()
{
    return g_liveBuffers.load();
}
