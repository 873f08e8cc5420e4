// Mutexes. A named mutex is shared by every process that creates or opens
// the same name; the program uses one only to tell whether another instance
// is running, so waiting and releasing are not offered.
#pragma once

#include "platform/core/types.h"

// Returns a handle, or NULL with the last error set. After a successful call
// the last error is ERROR_ALREADY_EXISTS when some live process (this one
// included) already held a handle to the name, and 0 otherwise. Names are
// case-sensitive; an empty or null name makes a mutex of this process only.
HANDLE CreateMutexW(void* securityAttributes, BOOL initialOwner, LPCWSTR name);
