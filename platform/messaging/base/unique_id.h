// 128-bit random identifiers for the store's record key and for the
// Message-ID each mail gets when it is submitted.
#pragma once

#include "platform/types.h"

#include <array>
#include <string>

namespace messaging {

using UniqueId = std::array<BYTE, 16>;

UniqueId NewUniqueId();
std::string HexOf(const UniqueId& id);

}  // namespace messaging
