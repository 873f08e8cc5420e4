// Where a device path lies on this machine. "\My Documents" is the user's
// documents folder; every other path lies under the device root. Paths are
// split on either slash and never leave their root: "." and ".." are refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/utf.h"
#include "platform/device_root.h"
#include "platform/xdg_dirs.h"

namespace {

namespace fs = std::filesystem;

// A value of user-dirs.dirs: "$HOME/..." or an absolute path, in shell quotes.
std::optional<fs::path> ParseUserDirValue(std::string_view value)
{
    // The length is tested first because a lone quote would pass as both the opening and the
    // closing one.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return std::nullopt;
    std::string unquoted;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        // A backslash is dropped and the character after it kept as it is. The bound keeps a
        // backslash just before the closing quote from taking that quote along; such a backslash
        // stays in the text.
        if (value[i] == '\\' && i + 2 < value.size())
            ++i;
        unquoted += value[i];
    }
    constexpr std::string_view home = "$HOME";
    if (unquoted.starts_with(home)) {
        std::string rest = unquoted.substr(home.size());
        // Refuses a longer variable name such as "$HOMEDIR/x", which only starts like $HOME.
        if (!rest.empty() && rest.front() != '/')
            return std::nullopt;
        // Appending a path that starts with a slash would replace the home folder instead of
        // extending it. "$HOME//Docs" gives Docs under home, and "$HOME/" gives home itself.
        while (!rest.empty() && rest.front() == '/')
            rest.erase(0, 1);
        return rest.empty() ? xdg::HomeFolder() : xdg::HomeFolder() / rest;
    }
    if (!unquoted.empty() && unquoted.front() == '/')
        return fs::path(unquoted);
    // Relative and empty values name no folder.
    return std::nullopt;
}

// user-dirs.dirs is a shell fragment: a later assignment overrides an
// earlier one, as it does for xdg-user-dir and GLib. It is read without
// blocking (a FIFO in its place is no file) and only up to a sane size.
constexpr std::size_t kUserDirsLimit = 64 * 1024;

// Gives an empty string when the file cannot be opened or is not a regular file, which the caller
// reads as no setting.
std::string ReadUserDirs(const fs::path& path)
{
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return {};
    std::string text;
    struct stat status {};
    // Asks about the open descriptor, not the path, so the file tested is the file read.
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        text.resize(kUserDirsLimit);
        ssize_t got = 0;
        std::size_t filled = 0;
        // read may return less than asked for, so it repeats until end of file, an error or a full
        // buffer. After an error the bytes read so far still count.
        while (filled < text.size() && (got = read(descriptor, text.data() + filled, text.size() - filled)) > 0)
            filled += static_cast<std::size_t>(got);
        text.resize(filled);
    }
    close(descriptor);
    return text;
}

std::optional<fs::path> DocumentsFolderFromUserDirs()
{
    std::istringstream lines(ReadUserDirs(xdg::ConfigHome() / "user-dirs.dirs"));
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
    std::optional<fs::path> documents;
    for (std::string line; std::getline(lines, line);) {
        // The key must start the line, so commented or indented assignments are passed over.
        if (!line.starts_with(key))
            continue;
        // A later value that does not parse leaves the earlier one in force.
        if (auto value = ParseUserDirValue(std::string_view(line).substr(key.size())))
            documents = std::move(value);
    }
    return documents;
}

// The first source that answers wins: a device root that was set, the environment variable,
// user-dirs.dirs, then Documents under home. An empty variable counts as unset.
fs::path DocumentsFolder()
{
    if (device::DeviceRootIsSet())
        return device::DeviceRoot() / "My Documents";
    if (const char* documents = std::getenv("XDG_DOCUMENTS_DIR"); documents && *documents)
        return documents;
    if (auto fromUserDirs = DocumentsFolderFromUserDirs())
        return *fromUserDirs;
    return xdg::HomeFolder() / "Documents";
}

// Folds only A to Z, by adding 32 (M, 77, becomes m, 109). Other letters must match exactly.
bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Cuts a rooted path into its names, without empty ones; a path not starting with a slash gives
// nullopt. A single slash gives an empty list, meaning the root. The views point into the caller's
// text, which must outlive them.
std::optional<std::vector<std::u16string_view>> SplitDevicePath(std::u16string_view path)
{
    if (path.empty() || (path.front() != u'\\' && path.front() != u'/'))
        return std::nullopt;
    std::vector<std::u16string_view> components;
    std::size_t start = 0;
    // For "\My Documents\a.txt" (19 characters) start goes 0, 1, 14 and then 20, which ends the
    // loop. The empty piece before the first slash is skipped below.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of(u"\\/", start);
        if (end == std::u16string_view::npos)
            end = path.size();
        const auto component = path.substr(start, end - start);
        if (component == u"." || component == u"..")
            return std::nullopt;
        if (!component.empty())
            components.push_back(component);
        start = end + 1;
    }
    return components;
}

}  // namespace

std::optional<std::filesystem::path> DevicePathToHost(LPCWSTR devicePath)
{
    auto components = devicePath ? SplitDevicePath(devicePath) : std::nullopt;
    if (!components) {
        SetLastError(ERROR_INVALID_NAME);
        return std::nullopt;
    }
    fs::path host;
    auto rest = components->begin();
    // Only the first name is compared: "\Temp\My Documents" lies under the device root.
    if (rest != components->end() && EqualsIgnoringAsciiCase(*rest, u"My Documents")) {
        host = DocumentsFolder();
        ++rest;
    } else {
        host = device::DeviceRoot();
    }
    for (; rest != components->end(); ++rest) {
        const auto utf8 = core::Utf16ToUtf8(*rest);
        // One name that does not convert fails the whole path; no partial path is returned.
        if (!utf8) {
            SetLastError(ERROR_INVALID_NAME);
            return std::nullopt;
        }
        // The names hold no slash, so each one extends host and cannot replace it.
        host /= *utf8;
    }
    return host;
}
