/*
 * Reports hangs and crashes of the process and remembers them for the next start. The functions
 * arm, note and disarm change one shared State under its mutex, while a detached worker waits for
 * the deadline; on an overrun it writes a report, lists the threads, raises the breadcrumb count
 * and ends the process. The crash handler never takes that mutex and relies on the alternate stack
 * and the pipe that installCrashHandler sets up beforehand. Both paths share the raw write and
 * /proc helpers, which use no heap, because a stuck or crashed thread may hold the allocator's
 * lock. The breadcrumb file outlives the process, and safeModeLevel reads its count.
 */
#include "support/Watchdog.h"

#include "support/Log.h"
#include "support/LogCategories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtDebug>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <thread>
#include <ucontext.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

using Clock = std::chrono::steady_clock;

// These statuses are passed to _Exit, which skips destructors and atexit handlers, so ending the
// process cannot get stuck on whatever the other threads hold.
constexpr int kExitHang = 70;
constexpr int kExitReraiseReturned = 86;
constexpr int kExitReentered = 87;
// Stage names are literals of a few words; a longer one is cut so its record still fits.
constexpr int kMaxStageLength = 400;

// Shared by the public calls and the worker. The mutex guards the fields, and while armed,
// deadline minus armedAt is the span that note reuses.
struct State
{
    std::mutex mutex;
    std::condition_variable condition;
    bool started = false; // the worker thread, started by the first arm that takes effect
    bool armed = false;
    std::atomic<const char *> stage{"idle"};
    Clock::time_point deadline{};
    Clock::time_point armedAt{};
    std::function<void()> terminateHook;
};

State &state()
{
    static auto *instance = new State; // never destroyed: the worker may still run at exit
    return *instance;
}

struct ExecRange
{
    unsigned long long lo = 0;
    unsigned long long hi = 0;
};

// The path as plain bytes, resolved ahead of time so that writing the breadcrumb needs no Qt
// string. Empty means not resolved yet or not available, and writeBreadcrumb then does nothing.
char g_breadcrumb[512] = {};
// Writing a word into a pipe makes the kernel read it, so an unreadable word fails with EFAULT
// instead of faulting in the handler. The null device would not read it at all.
int g_probePipe[2] = {-1, -1};
// Set by the first crash and never cleared, so a second entry into the handler is recognised.
std::atomic_flag g_crashReported = ATOMIC_FLAG_INIT;
// Half-open address ranges, filled by dumpCodeMaps and searched by looksLikeCode. The array is
// fixed because the handler must not allocate.
ExecRange g_execRanges[512];
int g_execCount = 0;
// The handler runs on this memory, so it can still work when the crash is an overflow of the
// thread's own stack.
alignas(16) char g_alternateStack[65536];

void report(const char *buffer, size_t length)
{
    const int fd = Log::rawFd() >= 0 ? Log::rawFd() : STDERR_FILENO;
    // A write may take only part of the buffer, so the rest is sent again. An error or a zero
    // result gives up, since there is nowhere left to report it.
    while (length > 0) {
        const ssize_t written = ::write(fd, buffer, length);
        if (written < 1)
            return;
        buffer += written;
        length -= static_cast<size_t>(written);
    }
}

void reportLine(const char *text)
{
    report(text, std::strlen(text));
}

// `length` is what snprintf returned, which is the untruncated length. With a capacity of 160 and
// a result of 200, only the 159 characters really in the buffer are written.
void reportFormatted(const char *buffer, int length, size_t capacity)
{
    if (length > 0)
        report(buffer, std::min(static_cast<size_t>(length), capacity - 1));
}

// Does a single read of at most size - 1 bytes and terminates the result, so longer content is
// cut. Returns the byte count, 0 for an empty file and -1 on failure, when the buffer must not be
// used.
ssize_t readFileRaw(const char *path, char *buffer, size_t size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t count = ::read(fd, buffer, size - 1);
    ::close(fd);
    if (count < 0)
        return -1;
    buffer[count] = '\0';
    return count;
}

// Must run in normal context, before a hang is reported, because it uses Qt strings and creates
// the folder.
void ensureBreadcrumbPath()
{
    if (g_breadcrumb[0] != '\0')
        return;
    const QByteArray path = Watchdog::breadcrumbPath();
    if (path.isEmpty() || path.size() >= static_cast<qsizetype>(sizeof g_breadcrumb))
        return;
    QDir().mkpath(QFileInfo(QString::fromLocal8Bit(path)).absolutePath());
    // The extra byte copies the terminator; the size check above leaves room for it, so the
    // longest accepted path has 511 bytes.
    std::memcpy(g_breadcrumb, path.constData(), static_cast<size_t>(path.size()) + 1);
}

// Replaces the file with one line of stage, Unix time and count, separated by tabs. If it held
// "load", 1700000000 and 2, the new line ends in 3; a missing or empty file gives 1.
void writeBreadcrumb(const char *stage)
{
    if (g_breadcrumb[0] == '\0')
        return;

    // The old count has to be read before the open below truncates the file.
    long long count = 0;
    char existing[256];
    if (readFileRaw(g_breadcrumb, existing, sizeof existing) > 0) {
        if (const char *tab = std::strrchr(existing, '\t')) {
            for (const char *digit = tab + 1; *digit >= '0' && *digit <= '9'; ++digit)
                count = count * 10 + (*digit - '0');
        }
    }

    const int fd = ::open(g_breadcrumb, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Large enough for a stage cut to 400 characters, two 64-bit numbers and the separators, so
    // the length from snprintf can be written without a clamp.
    char line[640];
    const int length = std::snprintf(line, sizeof line, "%.*s\t%lld\t%lld\n", kMaxStageLength,
                                     stage, static_cast<long long>(now.tv_sec), count + 1);
    if (length > 0) {
        const ssize_t written = ::write(fd, line, static_cast<size_t>(length));
        static_cast<void>(written);
    }
    ::fsync(fd);
    ::close(fd);
}

// The record layout that the getdents64 system call fills in. The name runs on past its declared
// single character, so the next record is found through d_reclen and not through sizeof.
struct LinuxDirent64
{
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// Lists the threads through the raw system call because opendir allocates memory, which could
// block for good in a hung process.
void dumpThreads()
{
    const int directory = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        reportLine("watchdog: /proc/self/task unavailable\n");
        return;
    }
    reportLine("watchdog: threads (tid name state wchan)\n");

    // Static, because half of the 64 KiB alternate stack would go to this buffer otherwise.
    static char entries[32768];
    for (;;) {
        const long count = syscall(SYS_getdents64, directory, entries, sizeof entries);
        if (count <= 0)
            break;
        for (long offset = 0; offset < count;) {
            const auto *entry = reinterpret_cast<const LinuxDirent64 *>(entries + offset);
            offset += entry->d_reclen;
            // Skips "." and ".."; the remaining names are thread ids.
            if (entry->d_name[0] == '.')
                continue;

            char path[128];
            char name[256];
            std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", entry->d_name);
            // A thread may end between the listing and this read; it is then left out.
            if (readFileRaw(path, name, sizeof name) < 0)
                continue;
            if (char *end = std::strchr(name, '\n'))
                *end = '\0';

            char stat[1024];
            char letter = '?';
            std::snprintf(path, sizeof path, "/proc/self/task/%s/stat", entry->d_name);
            if (readFileRaw(path, stat, sizeof stat) > 0) {
                // The thread name stands in parentheses and may itself contain spaces or ")", so
                // the state letter is looked for after the last one: "12 (a) b) S 1" gives S.
                const char *close = std::strrchr(stat, ')');
                if (close && close[1] == ' ' && close[2] != '\0')
                    letter = close[2];
            }

            char wchan[256];
            std::snprintf(path, sizeof path, "/proc/self/task/%s/wchan", entry->d_name);
            if (readFileRaw(path, wchan, sizeof wchan) <= 0)
                std::strcpy(wchan, "-");

            char line[2048];
            const int length = std::snprintf(line, sizeof line, "watchdog:   %s %s %c %s\n",
                                             entry->d_name, name, letter, wchan);
            reportFormatted(line, length, sizeof line);
        }
    }
    ::close(directory);
}

void syncLog()
{
    if (Log::rawFd() >= 0)
        ::fsync(Log::rawFd());
}

// Adds to the breadcrumb count that safeModeLevel returns at the next start, and syncs the log
// last because the process normally ends right after this returns.
void fire(const char *stage, long long elapsedMs)
{
    char banner[512];
    const int length = std::snprintf(
        banner, sizeof banner,
        "\nwatchdog: FIRED after %lld ms in stage \"%.*s\"\nwatchdog: the process is being "
        "terminated so the session recovers;\nwatchdog: a thread in state D is stuck in the "
        "kernel and is not our bug.\n",
        elapsedMs, kMaxStageLength, stage);
    reportFormatted(banner, length, sizeof banner);
    dumpThreads();
    writeBreadcrumb(stage);
    syncLog();
}

// Runs for the life of the process and holds the mutex except while waiting, reporting or calling
// the hook.
void workerLoop()
{
    State &s = state();
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (!s.armed) {
            s.condition.wait(lock);
            continue;
        }
        s.condition.wait_until(lock, s.deadline);
        const auto now = Clock::now();
        // A wake-up proves nothing by itself: it may be spurious, or come from disarm, note or a
        // new arm. Only an armed state whose current deadline has passed counts; otherwise the
        // loop waits again with fresh values.
        if (!s.armed || now < s.deadline)
            continue;

        const char *stage = s.stage.load();
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - s.armedAt).count();
        // Cleared before unlocking, so one overrun is reported once. The stage and elapsed time
        // were copied above because other threads may change the state from here on.
        s.armed = false;
        lock.unlock();

        fire(stage, elapsed);
        std::function<void()> hook;
        {
            // Copied under the mutex but called without it, so the hook may itself call arm or
            // disarm without a deadlock.
            const std::lock_guard copying(s.mutex);
            hook = s.terminateHook;
        }
        if (!hook)
            _Exit(kExitHang);
        hook();
        // When the hook returns, the worker goes back to waiting and serves the next arm.
        lock.lock();
    }
}

// Covers the signals that installCrashHandler registers, using literals because strsignal is not
// safe in a signal handler.
const char *signalName(int sig)
{
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV (invalid memory access)";
    case SIGBUS:
        return "SIGBUS (bad address / alignment)";
    case SIGILL:
        return "SIGILL (illegal instruction)";
    case SIGFPE:
        return "SIGFPE (arithmetic fault)";
    case SIGABRT:
        return "SIGABRT (abort / uncaught exception)";
    default:
        return "?";
    }
}

struct Registers
{
    unsigned long long pc = 0;
    unsigned long long lr = 0; // x86_64 keeps the return address on the stack, not in a register
    unsigned long long sp = 0;
    unsigned long long fp = 0;
};

Registers registersOf(const ucontext_t *context)
{
#if defined(__aarch64__)
    const auto &m = context->uc_mcontext;
    return {.pc = m.pc, .lr = m.regs[30], .sp = m.sp, .fp = m.regs[29]};
#elif defined(__x86_64__)
    const auto &g = context->uc_mcontext.gregs;
    return {.pc = static_cast<unsigned long long>(g[REG_RIP]),
            .lr = 0,
            .sp = static_cast<unsigned long long>(g[REG_RSP]),
            .fp = static_cast<unsigned long long>(g[REG_RBP])};
#else
    // On other processors the registers read as zero, so the stack trail finds its first word
    // unreadable and stops at once.
    static_cast<void>(context);
    return {};
#endif
}

void reportFaultRegisters(const ucontext_t *context)
{
    const Registers r = registersOf(context);
    char text[160];
    const int length = std::snprintf(text, sizeof text,
                                     "crash: pc  %016llx\ncrash: lr  %016llx   (the caller)\n"
                                     "crash: sp  %016llx\ncrash: fp  %016llx\n",
                                     r.pc, r.lr, r.sp, r.fp);
    reportFormatted(text, length, sizeof text);
}

// Reads hex digits and leaves the cursor on the first other character; false means there was no
// digit. From "7f00-7f10" it yields 0x7f00 and stops at the dash.
bool parseHex(const char *&cursor, unsigned long long &value)
{
    value = 0;
    const char *start = cursor;
    for (;; ++cursor) {
        const char c = *cursor;
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            break;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return cursor != start;
}

// Prints and records one line of the maps file if it is private executable code backed by a path.
// Writes at line[length], so the caller must keep that index inside the buffer.
void considerMapping(char *line, size_t length)
{
    line[length] = '\0';
    if (!std::strstr(line, "r-xp") || !std::strchr(line, '/'))
        return;
    // The newline stands in for the terminator just long enough to send the whole line at once.
    line[length] = '\n';
    report(line, length + 1);
    line[length] = '\0';

    const char *cursor = line;
    unsigned long long lo = 0;
    unsigned long long hi = 0;
    // The order of the tests matters: each parse moves the cursor, and the dash is stepped over
    // between them. Once 512 ranges are stored, further mappings are still printed but not
    // searched.
    if (g_execCount < 512 && parseHex(cursor, lo) && *cursor++ == '-' && parseHex(cursor, hi)
        && lo < hi)
        g_execRanges[g_execCount++] = {lo, hi};
}

void dumpCodeMaps()
{
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    reportLine("crash: executable mappings (for addr2line)\n");

    static char chunk[16384];
    static char line[512];
    // Kept across reads, because a line may begin in one chunk and end in the next.
    size_t length = 0;
    for (;;) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count <= 0)
            break;
        for (ssize_t i = 0; i < count; ++i) {
            if (chunk[i] == '\n') {
                considerMapping(line, length);
                length = 0;
            } else if (length < 510) {
                // Characters beyond the first 510 of a line are dropped; the address range stands
                // at its start and is kept.
                line[length++] = chunk[i];
            }
        }
    }
    if (length > 0)
        considerMapping(line, length);
    ::close(fd);
}

bool isReadable(const void *word)
{
    // The raw system call, so that a sanitizer build does not check the probed bytes itself.
    if (g_probePipe[1] < 0 || ::syscall(SYS_write, g_probePipe[1], word, 8) != 8)
        return false;
    // Takes the probe's bytes out again. Left in, they would fill the pipe, and as it is
    // non-blocking, later writes would fail and good words would look unreadable.
    char drain[8];
    const ssize_t drained = ::read(g_probePipe[0], drain, sizeof drain);
    return drained == 8;
}

bool looksLikeCode(unsigned long long value)
{
#if defined(__aarch64__)
    // Instructions are 4-byte aligned there; on x86_64 a return address can be anything.
    if (value % 4 != 0)
        return false;
#endif
    for (int i = 0; i < g_execCount; ++i) {
        if (value >= g_execRanges[i].lo && value < g_execRanges[i].hi)
            return true;
    }
    return false;
}

// The scan reads whole stack words, red zones of a sanitizer build included, on purpose.
__attribute__((no_sanitize("address"))) void reportStackTrail(const ucontext_t *context)
{
    reportLine("crash: stack trail -- code addresses on the crashing stack,\ncrash: innermost "
               "first. Some are stale; the real callers are among them.\n");
    // Rounded down to a multiple of 8, so 0x1235 becomes 0x1230. The stack grows downwards, so
    // walking up from here goes from the innermost call outwards.
    auto address = static_cast<uintptr_t>(registersOf(context).sp) & ~uintptr_t{7};
    int reported = 0;
    // Ends after 4096 words, which is 32 KiB, or 48 hits, or at the first unreadable word, such as
    // one past the end of the stack.
    for (int words = 0; words < 4096 && reported < 48; ++words, address += 8) {
        const auto *word = reinterpret_cast<const unsigned long long *>(address);
        if (!isReadable(word))
            break;
        if (looksLikeCode(*word)) {
            char line[128];
            const int length = std::snprintf(line, sizeof line, "crash:   %016llx\n", *word);
            reportFormatted(line, length, sizeof line);
            ++reported;
        }
    }
    if (reported == 0)
        reportLine("crash:   (none -- the stack pointer itself is unreadable)\n");
}

// Goes from the least to the most fragile step, so that a second fault costs as little of the
// report as possible.
void crashHandler(int sig, siginfo_t *info, void *rawContext)
{
    // Reached by a different signal raised inside the handler or in another thread; reporting
    // again could recurse, so the process ends here.
    if (g_crashReported.test_and_set()) {
        if (Log::rawFd() >= 0) {
            const char text[] = "\ncrash: handler re-entered; exiting immediately.\n";
            const ssize_t written = ::write(Log::rawFd(), text, sizeof text - 1);
            static_cast<void>(written);
        }
        _Exit(kExitReentered);
    }

    const auto *context = static_cast<const ucontext_t *>(rawContext);
    char banner[512];
    const int length = std::snprintf(
        banner, sizeof banner,
        "\ncrash: %s at address %p\ncrash: this is a real crash, not a hang -- the watchdog did "
        "not fire.\n",
        signalName(sig), info ? info->si_addr : nullptr);
    reportFormatted(banner, length, sizeof banner);

    if (context)
        reportFaultRegisters(context);
    // Must come before the stack trail, which knows code addresses only by the ranges collected
    // here.
    dumpCodeMaps();
    if (context && g_execCount > 0)
        reportStackTrail(context);
    dumpThreads();
    // Puts the report on disk before the unwinder runs, which may fault on a damaged stack.
    syncLog();

    reportLine("crash: attempting a libgcc backtrace -- if the log ends here,\ncrash: the "
               "unwinder itself faulted and pc/lr above are the answer.\n");
    void *frames[64];
    const int depth = backtrace(frames, 64);
    // Writes straight to the descriptor, whereas backtrace_symbols would allocate its result.
    backtrace_symbols_fd(frames, depth, Log::rawFd() >= 0 ? Log::rawFd() : STDERR_FILENO);
    syncLog();

    // The signal is blocked while its handler runs; unblocked, the re-raise ends the process
    // with the signal's default action, as if no handler had been installed.
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(sig);
    _Exit(kExitReraiseReturned);
}

} // namespace

void Watchdog::arm(const char *stage, int milliseconds)
{
    bool overridden = false;
    // The flag is set only when the variable holds a valid integer, so other text leaves the
    // caller's span in force, and 0 makes arm do nothing.
    const int fromEnvironment = qEnvironmentVariableIntValue("ZARVO_WATCHDOG_MS", &overridden);
    if (overridden)
        milliseconds = fromEnvironment;
    if (milliseconds <= 0)
        return;

    ensureBreadcrumbPath();
    State &s = state();
    // Held to the end, so a newly started worker blocks on the mutex until the state is complete.
    const std::lock_guard lock(s.mutex);
    s.stage = stage;
    s.armed = true;
    s.armedAt = Clock::now();
    s.deadline = s.armedAt + std::chrono::milliseconds(milliseconds);
    if (!s.started) {
        // One worker serves every later arm for the rest of the process; it is never joined.
        std::thread(workerLoop).detach();
        s.started = true;
    }
    s.condition.notify_all();
}

void Watchdog::note(const char *stage)
{
    State &s = state();
    const std::lock_guard lock(s.mutex);
    if (!s.armed)
        return;
    // The span survives as a difference: armed for 5000 ms and noted after 3000 ms, the deadline
    // moves to 8000 ms after the arming. The elapsed time in a report then counts from the note.
    const auto span = s.deadline - s.armedAt;
    s.stage = stage;
    s.armedAt = Clock::now();
    s.deadline = s.armedAt + span;
    s.condition.notify_all();
}

// Wakes the worker, which returns to its open-ended wait. An overrun the worker has already taken
// up is no longer stopped by this.
void Watchdog::disarm()
{
    State &s = state();
    const std::lock_guard lock(s.mutex);
    s.armed = false;
    s.stage = "idle";
    s.condition.notify_all();
}

// Each call raises the count until clearBreadcrumb removes the file, so call it before entering
// the stage: the mark is then on disk if the process dies there.
void Watchdog::markRiskyStage(const char *stage)
{
    ensureBreadcrumbPath();
    writeBreadcrumb(stage);
}

void Watchdog::clearBreadcrumb()
{
    const QByteArray path = breadcrumbPath();
    if (!path.isEmpty())
        QFile::remove(QString::fromLocal8Bit(path));
}

// Returns the third tab-separated field: 2 for a line of "load", 1700000000 and 2. An unreadable
// file or fewer than three fields gives 0, as does a count that is not a number.
int Watchdog::safeModeLevel()
{
    QFile file(QString::fromLocal8Bit(breadcrumbPath()));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    const QList<QByteArray> fields = file.readAll().trimmed().split('\t');
    if (fields.size() < 3)
        return 0;
    qCInfo(zarvoSupport, "startup: previous run hung in stage \"%s\"; safe mode level %s",
           fields[0].constData(), fields[2].constData());
    return fields[2].toInt();
}

QByteArray Watchdog::breadcrumbPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return {};
    return (base + u"/Zarvo/hang-breadcrumb"_s).toLocal8Bit();
}

void Watchdog::installCrashHandler()
{
    // The first call to backtrace may load the unwinder library and allocate; doing that here
    // spares the handler from it.
    void *frames[4];
    backtrace(frames, 4);

    // A repeated call keeps the existing pipe. If none can be made, isReadable answers false and
    // the stack trail stays empty.
    if (g_probePipe[0] < 0 && ::pipe2(g_probePipe, O_NONBLOCK | O_CLOEXEC) != 0)
        g_probePipe[0] = g_probePipe[1] = -1;

    stack_t stack{};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof g_alternateStack;
    // Applies to the calling thread only, as signal stacks are set per thread.
    sigaltstack(&stack, nullptr);

    struct sigaction action
    {
    };
    action.sa_sigaction = crashHandler;
    // SA_RESETHAND restores the default action on entry, which is what lets the handler's own
    // raise end the process.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        sigaction(sig, &action, nullptr);
}

// An empty function restores the normal ending with _Exit.
void Watchdog::setTerminateHookForTests(std::function<void()> hook)
{
    State &s = state();
    const std::lock_guard lock(s.mutex);
    s.terminateHook = std::move(hook);
}

} // namespace Zarvo
