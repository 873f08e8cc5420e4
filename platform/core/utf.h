// Conversions between the device's UTF-16 strings and the host's UTF-8.
// Both reject malformed input (an unpaired surrogate, a bad byte sequence)
// rather than guess, so a name never silently changes on the way through.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core {

std::optional<std::string> Utf16ToUtf8(std::u16string_view text);
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);

}  // namespace core
