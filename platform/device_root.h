// Where the device lies on this machine. Shared by the core (device paths)
// and the message store (its database file), which sit side by side and
// must agree on the one setting SENDWICK_DEVICE_ROOT.
#pragma once

#include <cstdlib>
#include <filesystem>

#include "platform/xdg_dirs.h"

namespace device {

// SENDWICK_DEVICE_ROOT when set, else <XDG data home>/sendwick/device.
inline std::filesystem::path DeviceRoot()
{
    if (const char* root = std::getenv("SENDWICK_DEVICE_ROOT"); root && *root)
        return root;
    return xdg::DataHome() / "sendwick" / "device";
}

inline bool DeviceRootIsSet()
{
    const char* root = std::getenv("SENDWICK_DEVICE_ROOT");
    return root && *root;
}

}  // namespace device
