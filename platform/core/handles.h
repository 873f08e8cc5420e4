// The process's handle table: every object the core hands out as a HANDLE
// (open files, mutexes) is registered here, and CloseHandle gives it back.
// Handle values are small, non-null, distinct, and never reused, so a stale
// handle can never reach another object.
#pragma once

#include <memory>

#include "platform/core/types.h"

namespace core {

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Gives back the host resource: 0, or the error number of a failed release.
    virtual DWORD Close() = 0;
};

HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle when it is open and of type T, else null.
std::shared_ptr<KernelObject> LookUpHandle(HANDLE handle);
template <class T> std::shared_ptr<T> LookUpHandleAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(LookUpHandle(handle));
}

}  // namespace core
