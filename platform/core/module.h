// The executable's own path, as the device reports a module's file name.
#pragma once

#include "platform/core/types.h"

// Copies the executable's full host path (NULL or the executable's module
// handle) into `buffer` and returns the units copied, without the
// terminator. A path that does not fit is cut to size - 1 units and a
// terminator; the result is then `size`, with ERROR_INSUFFICIENT_BUFFER.
// Any other module answers 0 with ERROR_MOD_NOT_FOUND.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
