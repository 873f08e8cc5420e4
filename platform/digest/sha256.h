// SHA-256 (FIPS 180-4) fed in pieces: the digest an attachment's data
// carries from its commit to every read, and the names of lock files made
// from arbitrary strings. Below every layer, so that each may use it.
// Nettle computes it: every byte of every attachment passes through here
// on the way in and on every way out, and Nettle uses the processor's SHA
// instructions where there are some, at several times a plain loop's speed.
#pragma once

#include "platform/types.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct sha256_ctx;

namespace digest {

using Digest = std::array<BYTE, 32>;

class Sha256 {
public:
    Sha256();
    Sha256(const Sha256& other);
    Sha256& operator=(const Sha256& other);
    ~Sha256();

    void Update(const BYTE* data, std::size_t size);
    // The digest of everything given so far; the hasher stays as it was.
    Digest Finish() const;

private:
    std::unique_ptr<sha256_ctx> context_;
};

// The digest of `size` bytes at `data` as 64 lowercase hexadecimal digits.
std::string Sha256Hex(const void* data, std::size_t size);

}  // namespace digest
