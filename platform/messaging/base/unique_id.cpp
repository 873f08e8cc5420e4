// Random identifiers from the system's generator.
#include "platform/messaging/base/unique_id.h"

#include <cstdio>
#include <random>

namespace messaging {

UniqueId NewUniqueId()
{
    std::random_device device;
    UniqueId id{};
    // Each draw fills four bytes, lowest first: 0x04030201 becomes 01 02 03 04. The array's 16
    // bytes divide evenly, so no write passes its end.
    for (std::size_t i = 0; i < id.size(); i += 4) {
        const auto word = static_cast<std::uint32_t>(device());
        for (std::size_t k = 0; k < 4; ++k)
            id[i + k] = static_cast<BYTE>(word >> (8 * k));
    }
    return id;
}

std::string HexOf(const UniqueId& id)
{
    std::string hex;
    char digits[3];
    for (BYTE byte : id) {
        // Padding to two digits keeps the result at 32 characters, the length IsContentFileName
        // demands.
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    return hex;
}

}  // namespace messaging
