// The device error for a failed host call on a path. The device tells a
// missing file (ERROR_FILE_NOT_FOUND) from a missing folder on the way to it
// (ERROR_PATH_NOT_FOUND); errno alone does not, so the parent is looked at.
#pragma once

#include <filesystem>

#include "platform/core/error.h"

namespace core {

DWORD ErrorForPath(const std::filesystem::path& path, int err, IoDirection direction = IoDirection::Read);

}  // namespace core
