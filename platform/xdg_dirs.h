// The user's base directories as the XDG Base Directory rules give them:
// the variable when it holds an absolute path (a relative one is to be
// ignored), else its default under $HOME. Shared by the device layer and
// the tool, so both read the same environment the same way.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace xdg {

inline std::filesystem::path HomeFolder()
{
    const char* home = std::getenv("HOME");
    return home && *home ? std::filesystem::path(home) : std::filesystem::path("/");
}

inline std::filesystem::path BaseDir(const char* variable, const char* defaultUnderHome)
{
    if (const char* value = std::getenv(variable); value && *value == '/')
        return value;
    return HomeFolder() / defaultUnderHome;
}

inline std::filesystem::path ConfigHome()
{
    return BaseDir("XDG_CONFIG_HOME", ".config");
}

inline std::filesystem::path DataHome()
{
    return BaseDir("XDG_DATA_HOME", ".local/share");
}

inline std::filesystem::path StateHome()
{
    return BaseDir("XDG_STATE_HOME", ".local/state");
}

}  // namespace xdg
