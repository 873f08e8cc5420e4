// Where a device path lies on this machine. "\My Documents" is the user's
// documents folder; every other path lies under the device root. Paths are
// split on either slash and never leave their root: "." and ".." are refused.
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/utf.h"
#include "platform/device_root.h"

namespace {

namespace fs = std::filesystem;

// A value of user-dirs.dirs: "$HOME/..." or an absolute path, in shell quotes.
std::optional<fs::path> ParseUserDirValue(std::string_view value)
{
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return std::nullopt;
    std::string unquoted;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '\\' && i + 2 < value.size())
            ++i;
        unquoted += value[i];
    }
    constexpr std::string_view home = "$HOME";
    if (unquoted.starts_with(home)) {
        std::string rest = unquoted.substr(home.size());
        if (!rest.empty() && rest.front() != '/')
            return std::nullopt;
        while (!rest.empty() && rest.front() == '/')
            rest.erase(0, 1);
        return rest.empty() ? device::HomeFolder() : device::HomeFolder() / rest;
    }
    if (!unquoted.empty() && unquoted.front() == '/')
        return fs::path(unquoted);
    return std::nullopt;
}

std::optional<fs::path> DocumentsFolderFromUserDirs()
{
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const fs::path config = configHome && *configHome ? fs::path(configHome) : device::HomeFolder() / ".config";
    std::ifstream file(config / "user-dirs.dirs");
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with(key))
            return ParseUserDirValue(std::string_view(line).substr(key.size()));
    }
    return std::nullopt;
}

fs::path DocumentsFolder()
{
    if (device::DeviceRootIsSet())
        return device::DeviceRoot() / "My Documents";
    if (const char* documents = std::getenv("XDG_DOCUMENTS_DIR"); documents && *documents)
        return documents;
    if (auto fromUserDirs = DocumentsFolderFromUserDirs())
        return *fromUserDirs;
    return device::HomeFolder() / "Documents";
}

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

std::optional<std::vector<std::u16string_view>> SplitDevicePath(std::u16string_view path)
{
    if (path.empty() || (path.front() != u'\\' && path.front() != u'/'))
        return std::nullopt;
    std::vector<std::u16string_view> components;
    std::size_t start = 0;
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
    if (rest != components->end() && EqualsIgnoringAsciiCase(*rest, u"My Documents")) {
        host = DocumentsFolder();
        ++rest;
    } else {
        host = device::DeviceRoot();
    }
    for (; rest != components->end(); ++rest) {
        const auto utf8 = core::Utf16ToUtf8(*rest);
        if (!utf8) {
            SetLastError(ERROR_INVALID_NAME);
            return std::nullopt;
        }
        host /= *utf8;
    }
    return host;
}
