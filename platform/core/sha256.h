// SHA-256 (FIPS 180-4), for naming lock files after arbitrary strings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace core {

std::array<std::uint8_t, 32> Sha256(const void* data, std::size_t size);
// The digest as 64 lowercase hexadecimal digits.
std::string Sha256Hex(const void* data, std::size_t size);

}  // namespace core
