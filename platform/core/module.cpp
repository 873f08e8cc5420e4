// The executable's path from /proc/self/exe, in the device's UTF-16.
#include "platform/core/module.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/core/error.h"
#include "platform/core/resources.h"
#include "platform/core/utf.h"

// Resolves the /proc/self/exe link on each call and converts its target to UTF-16 before comparing
// lengths, so a failure up to that point returns 0 with the buffer untouched.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size)
{
    if (module && module != GetModuleHandleW(nullptr)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    // A null buffer with size 0 passes and ends as a path that does not fit, returning 0.
    if (!buffer && size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        SetLastError(ErrorFromErrno(error.value()));
        return 0;
    }
    const auto path = core::Utf8ToUtf16(executable.native());
    if (!path) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    // Strictly less keeps a unit for the terminator: a 10-unit path needs size 11.
    if (path->size() < size) {
        std::copy(path->begin(), path->end(), buffer);
        buffer[path->size()] = 0;
        return static_cast<DWORD>(path->size());
    }
    // With size 0, size - 1 would wrap around.
    if (size) {
        std::copy_n(path->begin(), size - 1, buffer);
        buffer[size - 1] = 0;
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}
