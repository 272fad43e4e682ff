// Loaded into every program that the tests run under the user-mode emulator.
//
// The machine's kernel can wait on process descriptors, and answers Qt's probe for them so; the
// emulator, though, cannot create one (clone's CLONE_PIDFD is refused), so every QProcess would
// fail to start. Answering the probe as an older kernel does makes Qt start processes by fork.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/syscall.h>

enum { kWaitOnProcessDescriptor = 3 }; // P_PIDFD

long syscall(long number, ...)
{
    va_list list;
    va_start(list, number);
    long a[6];
    for (int i = 0; i < 6; ++i)
        a[i] = va_arg(list, long);
    va_end(list);
    if (number == SYS_waitid && a[0] == kWaitOnProcessDescriptor) {
        errno = EINVAL;
        return -1;
    }
    static long (*real)(long, ...);
    if (!real)
        real = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// The programs of the machine's own CPU that this one starts must not try to load it.
__attribute__((constructor)) static void keepToThisProgram(void)
{
    unsetenv("LD_PRELOAD");
}
