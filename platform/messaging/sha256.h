// SHA-256 (FIPS 180-4) fed in pieces, for the digest that an attachment's
// data carries from its commit to every read. The store's layer uses no
// other layer, so it keeps its own streaming form.
#pragma once

#include "platform/types.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace messaging {

using Digest = std::array<BYTE, 32>;

class Sha256 {
public:
    void Update(const BYTE* data, std::size_t size);
    // The digest of everything given so far; the hasher stays as it was.
    Digest Finish() const;

private:
    std::uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    BYTE block_[64] = {};
    std::size_t used_ = 0;
    std::uint64_t length_ = 0;
};

}  // namespace messaging
