// SHA-256 over data handed in pieces of any size.
#include "platform/digest/sha256.h"

#include <nettle/sha2.h>

namespace digest {

Sha256::Sha256() : context_(std::make_unique<sha256_ctx>())
{
    sha256_init(context_.get());
}

Sha256::Sha256(const Sha256& other) : context_(std::make_unique<sha256_ctx>(*other.context_)) {}

Sha256& Sha256::operator=(const Sha256& other)
{
    *context_ = *other.context_;
    return *this;
}

Sha256::~Sha256() = default;

void Sha256::Update(const BYTE* data, std::size_t size)
{
    sha256_update(context_.get(), size, data);
}

Digest Sha256::Finish() const
{
    // Nettle's digest starts its context afresh, so it works on a copy.
    sha256_ctx last = *context_;
    Digest digest{};
    sha256_digest(&last, digest.size(), digest.data());
    return digest;
}

std::string Sha256Hex(const void* data, std::size_t size)
{
    Sha256 hash;
    hash.Update(static_cast<const BYTE*>(data), size);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const BYTE byte : hash.Finish()) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

}  // namespace digest
