// A property value as the store keeps it, independent of the caller's
// SPropValue memory: integers (PT_I2, PT_LONG, PT_BOOLEAN, PT_I8,
// PT_SYSTIME as its 64-bit count), doubles, UTF-16 text and byte strings
// (PT_STRING8 without its terminator, PT_BINARY). The tag's type says which.
#pragma once

#include "platform/messaging/base/mapi_props.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace messaging {

using PropValue = std::variant<std::int64_t, double, std::u16string, std::vector<BYTE>>;

// Properties of one object, by full tag (id and type).
using Properties = std::map<ULONG, PropValue>;

// Whether a value of this property type can be stored.
bool IsStorableType(ULONG propType);

// Convenience readers for the typed cases callers look at.
std::optional<std::int64_t> IntegerOf(const Properties& props, ULONG tag);
std::optional<std::u16string> TextOf(const Properties& props, ULONG tag);

std::int64_t FileTimeToInt(const FILETIME& ft);
FILETIME IntToFileTime(std::int64_t value);

}  // namespace messaging
