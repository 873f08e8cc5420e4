// Other processes: which executable a process runs (how a second instance
// recognises the first among the display's windows).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace core {

// The full path of the executable the process runs (the path it was
// started from, even when that file has since been replaced); nullopt when
// there is no such process or it is not ours to look at.
std::optional<std::filesystem::path> ExecutableOfProcess(std::int64_t pid);

// This user's other processes that run the executable.
std::vector<std::int64_t> OtherProcessesRunning(const std::filesystem::path& executable);

// What a running process of the executable was started with: the X
// display (its DISPLAY, without a screen number; none when it has none or
// one that is not a plain display name) and the runtime folder that holds
// its single-instance lock (none when XDG_RUNTIME_DIR was unset or empty). Read
// after its executable: nullopt when it ended or became another program
// meanwhile, or is not ours to look at.
struct ProcessStart {
    std::optional<std::string> display;
    std::optional<std::string> runtimeDir;
};
std::optional<ProcessStart> StartOfProcess(std::int64_t pid, const std::filesystem::path& executable);

// DISPLAY names one display in several ways: ":1", ":1.0", "unix:1".
std::string DisplayWithoutScreen(std::string name);

}  // namespace core
