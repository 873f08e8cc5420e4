// Processes through /proc.
#include "platform/core/foreign_windows.h"

#include <sys/stat.h>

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

}  // namespace core
