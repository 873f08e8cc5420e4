// Sleep and thread priority on Linux threads.
//
// A device priority becomes a nice value relative to the thread's nice when
// it first changed priority, plus a scheduling policy: SCHED_BATCH below
// normal, SCHED_IDLE for idle. The kernel lets an unprivileged thread raise
// its nice value and enter SCHED_IDLE but not undo either (RLIMIT_NICE is
// usually 0), while SCHED_BATCH can always be left. So without the right to
// return, only the reversible part is applied: setting NORMAL again then
// always restores the thread exactly.
#include "platform/core/thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>

#include "platform/core/error.h"

namespace {

const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-2));

constexpr int kNiceOffset[] = {-15, -10, -5, 0, 5, 10, 15, 19};

thread_local int currentPriority = THREAD_PRIORITY_NORMAL;
thread_local std::optional<int> originalNice;

bool HasCapSysNice()
{
    constexpr int kCapSysNice = 23;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("CapEff:")) {
            // Parsed without exceptions: this runs inside a C-style function.
            const std::size_t digits = line.find_first_not_of(" \t", 7);
            unsigned long long mask = 0;
            if (digits == std::string::npos ||
                std::from_chars(line.data() + digits, line.data() + line.size(), mask, 16).ec != std::errc{})
                return false;
            return (mask >> kCapSysNice) & 1;
        }
    }
    return false;
}

// Whether the kernel would let this thread go back to `nice`, or leave
// SCHED_IDLE, after lowering itself.
bool MayReturnTo(int nice)
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NICE, &limit) == 0 &&
        (limit.rlim_cur == RLIM_INFINITY || 20 - nice <= static_cast<int>(limit.rlim_cur)))
        return true;
    return HasCapSysNice();
}

}  // namespace

void Sleep(DWORD milliseconds)
{
    if (milliseconds == INFINITE) {
        for (;;)
            pause();
    }
    struct timespec remaining {};
    remaining.tv_sec = milliseconds / 1000;
    remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {}
}

HANDLE GetCurrentThread()
{
    return kCurrentThread;
}

int GetThreadPriority(HANDLE thread)
{
    if (thread != kCurrentThread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    return currentPriority;
}

BOOL SetThreadPriority(HANDLE thread, int priority)
{
    if (thread != kCurrentThread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (priority < THREAD_PRIORITY_TIME_CRITICAL || priority > THREAD_PRIORITY_IDLE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const pid_t tid = gettid();
    // The priority calls name a thread by the same number, as an id_t.
    const auto who = static_cast<id_t>(tid);
    if (!originalNice) {
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, who);
        if (errno != 0) {
            SetLastError(ErrorFromErrno(errno));
            return FALSE;
        }
        originalNice = nice;
    }
    const bool mayReturn = MayReturnTo(*originalNice);
    const int wantedNice = std::clamp(*originalNice + kNiceOffset[priority], -20, 19);

    int policy = SCHED_OTHER;
    if (priority == THREAD_PRIORITY_IDLE && mayReturn)
        policy = SCHED_IDLE;
    else if (priority > THREAD_PRIORITY_NORMAL)
        policy = SCHED_BATCH;
    // Nice first: leaving SCHED_IDLE is judged by the nice value it leaves with.
    const int nice = wantedNice > *originalNice && !mayReturn ? *originalNice : wantedNice;
    if (setpriority(PRIO_PROCESS, who, nice) != 0) {
        // Above the original nice needs a privilege we may lack: stay at it.
        const bool refusedRaise = (errno == EACCES || errno == EPERM) && nice < *originalNice;
        if (!refusedRaise || setpriority(PRIO_PROCESS, who, *originalNice) != 0) {
            SetLastError(ErrorFromErrno(errno));
            return FALSE;
        }
    }
    const struct sched_param parameters {};
    if (sched_setscheduler(tid, policy, &parameters) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    currentPriority = priority;
    return TRUE;
}
