// The calling thread: sleeping and its scheduling priority, in the device's
// priority numbers (0 is the most urgent, 7 idle).
#pragma once

#include "platform/core/types.h"

inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 0;
inline constexpr int THREAD_PRIORITY_HIGHEST = 1;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 2;
inline constexpr int THREAD_PRIORITY_NORMAL = 3;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = 4;
inline constexpr int THREAD_PRIORITY_LOWEST = 5;
inline constexpr int THREAD_PRIORITY_ABOVE_IDLE = 6;
inline constexpr int THREAD_PRIORITY_IDLE = 7;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

void Sleep(DWORD milliseconds);

// A pseudo-handle that always means the calling thread; the priority
// functions accept no other.
HANDLE GetCurrentThread();

// What was last set on this thread (NORMAL until then).
int GetThreadPriority(HANDLE thread);

// Applies the priority to the host thread as far as this process may go and
// still come back: an unprivileged thread cannot regain a priority it gave
// up, so it is lowered only by scheduling policy, and not raised at all.
BOOL SetThreadPriority(HANDLE thread, int priority);
