#include "support/AllocationCounter.h"

#include <cerrno>
#include <cstddef>

namespace {

thread_local quint64 t_allocations = 0;
thread_local quint64 t_largest = 0;

inline void count(size_t size)
{
    ++t_allocations;
    if (size > t_largest)
        t_largest = size;
}

} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

// A sanitizer owns malloc; it reports every allocation to a hook instead.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *));

namespace {

[[maybe_unused]] const int s_hooked = __sanitizer_install_malloc_and_free_hooks(
    [](const volatile void *, size_t size) { count(size); }, [](const volatile void *) {});

} // namespace

#else

// The program's own malloc family, forwarding to glibc's, so that every allocation of the calling
// thread is seen: operator new and Qt's containers both end here. The reserved names are glibc's
// own exports, which no header declares.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *memory, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *memory);
}
// NOLINTEND(bugprone-reserved-identifier)

extern "C" {

void *malloc(size_t size)
{
    count(size);
    return __libc_malloc(size);
}

void *calloc(size_t items, size_t size)
{
    count(items * size);
    return __libc_calloc(items, size);
}

void *realloc(void *memory, size_t size)
{
    count(size);
    return __libc_realloc(memory, size);
}

void *aligned_alloc(size_t alignment, size_t size)
{
    count(size);
    return __libc_memalign(alignment, size);
}

void *memalign(size_t alignment, size_t size)
{
    count(size);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **memory, size_t alignment, size_t size)
{
    count(size);
    *memory = __libc_memalign(alignment, size);
    return *memory ? 0 : ENOMEM;
}

void free(void *memory)
{
    __libc_free(memory);
}

} // extern "C"

#endif

namespace Zarvo::Test {

void AllocationCounter::reset()
{
    m_start = t_allocations;
    t_largest = 0;
}

quint64 AllocationCounter::count() const
{
    return t_allocations - m_start;
}

quint64 AllocationCounter::largest() const
{
    return t_largest;
}

} // namespace Zarvo::Test
