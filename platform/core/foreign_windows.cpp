// Processes through /proc.
#include "platform/core/foreign_windows.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>

namespace core {

std::optional<std::filesystem::path> ExecutableOfProcess(std::int64_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::error_code error;
    std::string executable = std::filesystem::read_symlink(link, error).native();
    if (error)
        return std::nullopt;
    // An executable replaced on disk while it runs (a rebuild) reads as
    // "<path> (deleted)". The file it runs then has no name left, which
    // tells it from a file really named so; its path is the one it had.
    constexpr std::string_view kDeleted = " (deleted)";
    struct stat running {};
    if (executable.ends_with(kDeleted) && stat(link.c_str(), &running) == 0 && running.st_nlink == 0)
        executable.resize(executable.size() - kDeleted.size());
    return executable;
}

std::vector<std::int64_t> OtherProcessesRunning(const std::filesystem::path& executable)
{
    std::vector<std::int64_t> pids;
    DIR* proc = opendir("/proc");
    if (!proc)
        return pids;
    while (const dirent* entry = readdir(proc)) {
        const std::string_view name = entry->d_name;
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const std::int64_t pid = std::stoll(std::string(name));
        if (pid != getpid() && ExecutableOfProcess(pid) == executable)
            pids.push_back(pid);
    }
    closedir(proc);
    return pids;
}

std::string DisplayWithoutScreen(std::string name)
{
    if (name.starts_with("unix:"))
        name.erase(0, 4);
    const auto colon = name.rfind(':');
    if (const auto dot = name.rfind('.'); colon != std::string::npos && dot != std::string::npos && dot > colon)
        name.resize(dot);
    return name;
}

std::optional<ProcessStart> StartOfProcess(std::int64_t pid, const std::filesystem::path& executable)
{
    // A process's environment as it was started, NUL-separated; an
    // environment larger than this holds nothing worth believing.
    constexpr std::size_t kLimit = 256 * 1024;
    const std::string path = "/proc/" + std::to_string(pid) + "/environ";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    std::string environment(kLimit, '\0');
    std::size_t filled = 0;
    ssize_t got;
    while (filled < kLimit && (got = read(fd, environment.data() + filled, kLimit - filled)) > 0)
        filled += static_cast<std::size_t>(got);
    close(fd);
    environment.resize(filled);
    // A process that is ending has no environment left to read: it is no
    // instance, and neither is one that has meanwhile become another program.
    if (filled == 0 || ExecutableOfProcess(pid) != executable)
        return std::nullopt;
    ProcessStart start;
    for (std::size_t at = 0; at < environment.size();) {
        const std::size_t end = std::min(environment.find('\0', at), environment.size());
        const std::string_view entry(environment.data() + at, end - at);
        if (entry.starts_with("DISPLAY=")) {
            const std::string_view value = entry.substr(std::string_view("DISPLAY=").size());
            const bool plain =
                !value.empty() && value.size() <= 255 && std::all_of(value.begin(), value.end(), [](char c) {
                    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' ||
                        c == '.' || c == '-' || c == '_' || c == '/';
                });
            if (plain)
                start.display = DisplayWithoutScreen(std::string(value));
        } else if (entry.starts_with("XDG_RUNTIME_DIR=") &&
                   entry.size() > std::string_view("XDG_RUNTIME_DIR=").size()) {
            start.runtimeDir = std::string(entry.substr(std::string_view("XDG_RUNTIME_DIR=").size()));
        }
        at = end + 1;
    }
    return start;
}

}  // namespace core
