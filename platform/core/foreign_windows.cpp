// Processes through /proc, windows through the display's X11 listing.
#include "platform/core/foreign_windows.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/display/x11_windows.h"

namespace core {

namespace {

std::filesystem::path Resolved(const std::filesystem::path& path)
{
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path : resolved;
}

}  // namespace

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

std::vector<std::uint32_t> TopLevelWindowsOfExecutable(const std::filesystem::path& executable)
{
    const std::filesystem::path wanted = Resolved(executable);
    std::map<std::int64_t, bool> runsWanted;
    std::vector<std::uint32_t> windows;
    for (const display::x11::TopLevelWindow& window : display::x11::TopLevelWindows()) {
        if (window.pid <= 0 || window.pid == getpid())
            continue;
        auto known = runsWanted.find(window.pid);
        if (known == runsWanted.end()) {
            const auto running = ExecutableOfProcess(window.pid);
            known = runsWanted.emplace(window.pid, running && Resolved(*running) == wanted).first;
        }
        if (known->second)
            windows.push_back(window.window);
    }
    return windows;
}

}  // namespace core
