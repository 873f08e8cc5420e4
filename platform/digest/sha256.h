// SHA-256 (FIPS 180-4) fed in pieces: the digest an attachment's data
// carries from its commit to every read, and the names of lock files made
// from arbitrary strings. Below every layer, so that each may use it.
#pragma once

#include "platform/types.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace digest {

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

// The digest of `size` bytes at `data` as 64 lowercase hexadecimal digits.
std::string Sha256Hex(const void* data, std::size_t size);

}  // namespace digest
