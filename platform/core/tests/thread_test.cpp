// Thread priority in the device's numbers, what it does to the host thread,
// and that NORMAL always restores the thread, with or without privileges.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/core/error.h"
#include "platform/core/thread.h"

namespace {

// Sets priorities through SetThreadPriority, on fresh threads or in a forked child, and reads the
// host's nice value and scheduling policy back to see the real effect. Where the old state must
// return, the nice value noted at the start is the yardstick, so a run that starts at a nice value
// other than 0 works too. This sentinel is planted as the last error to show whether a call wrote
// it.
constexpr DWORD kSentinel = 0xdeadbeef;

int OwnNice()
{
    // On Linux the nice value belongs to the thread, so passing a thread id with PRIO_PROCESS
    // reads this thread alone.
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

int OwnPolicy()
{
    return sched_getscheduler(gettid());
}

// Runs `body` on a fresh thread, so that each case starts from a thread
// that never changed its priority.
template <class Body> void OnNewThread(Body body)
{
    // Joining before returning keeps the caller's locals alive for the body and lets its
    // expectations finish inside the test.
    std::thread(body).join();
}

TEST(ThreadPriority, RefusesOtherHandlesAndValues)
{
    OnNewThread([] {
        const struct {
            HANDLE thread;
            int priority;
            DWORD error;
        } cases[] = {
            {nullptr, THREAD_PRIORITY_NORMAL, ERROR_INVALID_HANDLE},
            {reinterpret_cast<HANDLE>(4), THREAD_PRIORITY_NORMAL, ERROR_INVALID_HANDLE},
            {GetCurrentThread(), -1, ERROR_INVALID_PARAMETER},
            {GetCurrentThread(), 8, ERROR_INVALID_PARAMETER},
        };
        for (const auto& c : cases) {
            SetLastError(kSentinel);
            EXPECT_FALSE(SetThreadPriority(c.thread, c.priority));
            EXPECT_EQ(GetLastError(), c.error);
        }
        // None of the refused calls may have moved the priority.
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
        SetLastError(kSentinel);
        EXPECT_EQ(GetThreadPriority(nullptr), THREAD_PRIORITY_ERROR_RETURN);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    });
}

TEST(ThreadPriority, EveryValueIsAnsweredBackAndNormalRestores)
{
    OnNewThread([] {
        const int nice = OwnNice();
        for (int priority = THREAD_PRIORITY_TIME_CRITICAL; priority <= THREAD_PRIORITY_IDLE; ++priority) {
            SCOPED_TRACE(priority);
            SetLastError(kSentinel);
            EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), priority));
            EXPECT_EQ(GetThreadPriority(GetCurrentThread()), priority);
            // Success must leave the last error alone, in the setter and the getter alike.
            EXPECT_EQ(GetLastError(), kSentinel);
            // Larger numbers are less urgent. Below NORMAL the policy may be SCHED_IDLE or
            // SCHED_BATCH depending on privileges, so only "not SCHED_OTHER" is checked.
            EXPECT_EQ(OwnPolicy() == SCHED_OTHER, priority <= THREAD_PRIORITY_NORMAL);
            EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
            EXPECT_EQ(OwnNice(), nice);
            EXPECT_EQ(OwnPolicy(), SCHED_OTHER);
        }
    });
}

TEST(ThreadPriority, OnlyTheCallingThreadChanges)
{
    OnNewThread([] {
        const int nice = OwnNice();
        OnNewThread([] { EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE)); });
        EXPECT_EQ(OwnNice(), nice);
        EXPECT_EQ(OwnPolicy(), SCHED_OTHER);
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    });
}

TEST(ThreadPriority, IdleWithTheRightToReturnIsHostIdle)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs the privilege to leave SCHED_IDLE";
    OnNewThread([] {
        const int nice = OwnNice();
        EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE));
        EXPECT_EQ(OwnPolicy(), SCHED_IDLE);
        EXPECT_EQ(OwnNice(), 19);
        EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST));
        // Counted from the starting nice value, not from the 19 that idle left behind: a start of
        // 0 gives -10, and a start of -15 stops at -20.
        EXPECT_EQ(OwnNice(), std::max(nice - 10, -20));
        EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
        EXPECT_EQ(OwnNice(), nice);
        EXPECT_EQ(OwnPolicy(), SCHED_OTHER);
    });
}

// The single-instance wait lowers the thread to idle for a while and then
// restores it; an ordinary user must get back exactly where it was.
TEST(ThreadPriority, UnprivilegedThreadComesBackFromIdle)
{
    // Dropping privileges can't be undone, so it happens in a child, which reports through its
    // exit code because the parent can't see the child's failed expectations.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user id is dropped, the process may no longer change its
        // group.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(10);
        struct rlimit none {
            0, 0
        };
        // With this limit at zero an unprivileged thread can't lower its nice value or leave
        // SCHED_IDLE, which is why idle has to show up as SCHED_BATCH here.
        setrlimit(RLIMIT_NICE, &none);
        const int nice = OwnNice();
        if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE) || OwnPolicy() != SCHED_BATCH)
            _exit(1);
        // The call must succeed even though the host refuses the boost, so the nice value stays
        // put.
        if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST) || OwnNice() != nice)
            _exit(2);
        if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL))
            _exit(3);
        _exit(OwnNice() == nice && OwnPolicy() == SCHED_OTHER &&
                      GetThreadPriority(GetCurrentThread()) == THREAD_PRIORITY_NORMAL
                  ? 0
                  : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // A nonzero code names the step that failed: 10 dropping privileges, 1 idle, 2 highest, 3 the
    // call for normal, 4 the state after it.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
