// Other processes: which executable a process runs (how a second instance
// recognises the first among the display's windows).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace core {

// The full path of the executable the process runs (the path it was
// started from, even when that file has since been replaced); nullopt when
// there is no such process or it is not ours to look at.
std::optional<std::filesystem::path> ExecutableOfProcess(std::int64_t pid);

}  // namespace core
