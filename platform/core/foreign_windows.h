// Other processes and their top-level windows: which executable a process
// runs, and which windows on the display belong to other processes running
// a given executable (how a second instance finds the first).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace core {

// The full path of the executable the process runs (the path it was
// started from, even when that file has since been replaced); nullopt when
// there is no such process or it is not ours to look at.
std::optional<std::filesystem::path> ExecutableOfProcess(std::int64_t pid);

// The display's top-level windows of other processes whose executable is
// `executable` (both paths compared after resolving links), bottom to top.
std::vector<std::uint32_t> TopLevelWindowsOfExecutable(const std::filesystem::path& executable);

}  // namespace core
