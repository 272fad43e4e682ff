// Preloaded into a program under test, this counts the durable file operations it makes under the
// folders in ZARVO_DURABLE_ROOTS (separated by ':'): renames, links and removals, and closes of
// files it opened for writing. Each is logged, numbered from 1, to ZARVO_DURABLE_LOG as
// "<number> <operation> <path>". With ZARVO_DURABLE_KILL_AT=N the program is killed with SIGKILL
// just before operation N: a test draws N from the list a whole run logs, and so dies at every
// boundary between two durable writes, as a flat battery would. With ZARVO_DURABLE_SYNCS set, each
// fsync of a folder under the roots is an operation too ("fsync <folder>"): what a power cut keeps
// of a rename, link or removal is decided by whether its folder was synced after it, which a kill
// cannot show.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kMaxRoots = 8, kMaxFds = 65536 };

static char s_roots[kMaxRoots][4096];
static int s_rootCount = -1;
static long s_killAt = 0;
static int s_syncs = 0;
static int s_log = -1;
static atomic_long s_count;
static atomic_bool s_written[kMaxFds];
static pthread_once_t s_once = PTHREAD_ONCE_INIT;

static void *next(const char *name)
{
    return dlsym(RTLD_NEXT, name);
}

static void setUp(void)
{
    int count = 0;
    const char *roots = getenv("ZARVO_DURABLE_ROOTS");
    while (roots && *roots && count < kMaxRoots) {
        const char *end = strchr(roots, ':');
        const size_t length = end ? (size_t)(end - roots) : strlen(roots);
        if (length > 0 && length < sizeof s_roots[0]) {
            memcpy(s_roots[count], roots, length);
            s_roots[count][length] = '\0';
            ++count;
        }
        roots = end ? end + 1 : NULL;
    }
    const char *killAt = getenv("ZARVO_DURABLE_KILL_AT");
    s_killAt = killAt ? atol(killAt) : 0;
    const char *syncs = getenv("ZARVO_DURABLE_SYNCS");
    s_syncs = syncs && *syncs;
    const char *log = getenv("ZARVO_DURABLE_LOG");
    if (log && *log) {
        int (*realOpen)(const char *, int, ...) = (int (*)(const char *, int, ...))next("open");
        s_log = realOpen(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    s_rootCount = count;
}

// The path as given, or for a relative one the folder it is relative to in front of it.
static void resolve(int dirfd, const char *path, char *out, size_t size)
{
    if (!path) {
        out[0] = '\0';
        return;
    }
    if (path[0] == '/') {
        snprintf(out, size, "%s", path);
        return;
    }
    char folder[4096] = "";
    if (dirfd == AT_FDCWD) {
        if (!getcwd(folder, sizeof folder))
            folder[0] = '\0';
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        const ssize_t length = readlink(link, folder, sizeof folder - 1);
        folder[length > 0 ? length : 0] = '\0';
    }
    snprintf(out, size, "%s/%s", folder, path);
}

static int watched(const char *path)
{
    pthread_once(&s_once, setUp);
    for (int i = 0; i < s_rootCount; ++i) {
        const size_t length = strlen(s_roots[i]);
        if (strncmp(path, s_roots[i], length) == 0 && (path[length] == '/' || path[length] == '\0'))
            return 1;
    }
    return 0;
}

static void count(const char *operation, const char *path)
{
    const long number = atomic_fetch_add(&s_count, 1) + 1;
    if (s_log >= 0) {
        char line[4200];
        const int length = snprintf(line, sizeof line, "%ld %s %s\n", number, operation, path);
        if (length > 0 && write(s_log, line, (size_t)length) < 0) {
            // The log is the test's; a program under test goes on without it.
        }
    }
    if (number == s_killAt)
        kill(getpid(), SIGKILL);
}

static void countAt(int dirfd, const char *path, const char *operation)
{
    char full[4096];
    resolve(dirfd, path, full, sizeof full);
    if (watched(full))
        count(operation, full);
}

static void noteOpen(int fd, int dirfd, const char *path, int flags)
{
    if (fd < 0 || fd >= kMaxFds)
        return;
    char full[4096];
    resolve(dirfd, path, full, sizeof full);
    const int writing = (flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT) || (flags & O_TRUNC);
    atomic_store(&s_written[fd], writing && watched(full));
}

static mode_t modeOf(int flags, va_list arguments)
{
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? va_arg(arguments, mode_t)
                                                                      : 0;
}

int open(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static int (*real)(const char *, int, ...);
    if (!real)
        real = (int (*)(const char *, int, ...))next("open");
    const int fd = real(path, flags, mode);
    noteOpen(fd, AT_FDCWD, path, flags);
    return fd;
}

int open64(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static int (*real)(const char *, int, ...);
    if (!real)
        real = (int (*)(const char *, int, ...))next("open64");
    const int fd = real(path, flags, mode);
    noteOpen(fd, AT_FDCWD, path, flags);
    return fd;
}

int openat(int dirfd, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static int (*real)(int, const char *, int, ...);
    if (!real)
        real = (int (*)(int, const char *, int, ...))next("openat");
    const int fd = real(dirfd, path, flags, mode);
    noteOpen(fd, dirfd, path, flags);
    return fd;
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static int (*real)(int, const char *, int, ...);
    if (!real)
        real = (int (*)(int, const char *, int, ...))next("openat64");
    const int fd = real(dirfd, path, flags, mode);
    noteOpen(fd, dirfd, path, flags);
    return fd;
}

int close(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))next("close");
    if (fd >= 0 && fd < kMaxFds && atomic_exchange(&s_written[fd], 0)) {
        char link[64];
        char path[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t length = readlink(link, path, sizeof path - 1);
        path[length > 0 ? length : 0] = '\0';
        count("close", path);
    }
    return real(fd);
}

int rename(const char *from, const char *to)
{
    static int (*real)(const char *, const char *);
    if (!real)
        real = (int (*)(const char *, const char *))next("rename");
    countAt(AT_FDCWD, to, "rename");
    return real(from, to);
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    static int (*real)(int, const char *, int, const char *);
    if (!real)
        real = (int (*)(int, const char *, int, const char *))next("renameat");
    countAt(toDir, to, "rename");
    return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned flags)
{
    static int (*real)(int, const char *, int, const char *, unsigned);
    if (!real)
        real = (int (*)(int, const char *, int, const char *, unsigned))next("renameat2");
    countAt(toDir, to, "rename");
    return real(fromDir, from, toDir, to, flags);
}

int link(const char *from, const char *to)
{
    static int (*real)(const char *, const char *);
    if (!real)
        real = (int (*)(const char *, const char *))next("link");
    countAt(AT_FDCWD, to, "link");
    return real(from, to);
}

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    static int (*real)(int, const char *, int, const char *, int);
    if (!real)
        real = (int (*)(int, const char *, int, const char *, int))next("linkat");
    countAt(toDir, to, "link");
    return real(fromDir, from, toDir, to, flags);
}

int unlink(const char *path)
{
    static int (*real)(const char *);
    if (!real)
        real = (int (*)(const char *))next("unlink");
    countAt(AT_FDCWD, path, "unlink");
    return real(path);
}

int unlinkat(int dirfd, const char *path, int flags)
{
    static int (*real)(int, const char *, int);
    if (!real)
        real = (int (*)(int, const char *, int))next("unlinkat");
    if (!(flags & AT_REMOVEDIR))
        countAt(dirfd, path, "unlink");
    return real(dirfd, path, flags);
}

// Only folders: a file's own sync orders nothing against the renames and removals beside it.
static void countFolderSync(int fd)
{
    pthread_once(&s_once, setUp);
    struct stat status;
    if (!s_syncs || fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode))
        return;
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    path[length > 0 ? length : 0] = '\0';
    if (watched(path))
        count("fsync", path);
}

int fsync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))next("fsync");
    countFolderSync(fd);
    return real(fd);
}

int fdatasync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))next("fdatasync");
    countFolderSync(fd);
    return real(fd);
}
