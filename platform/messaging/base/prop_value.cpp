// Stored property values: which types the store keeps, the FILETIME
// count, and typed readers.
#include "platform/messaging/base/prop_value.h"

namespace messaging {

// Takes the bare type, not a whole tag: PROP_TYPE must first cut 0x0037001F down to 0x001F.
// PT_UNSPECIFIED, PT_NULL and PT_ERROR are refused.
bool IsStorableType(ULONG propType)
{
    switch (propType) {
    case PT_I2:
    case PT_LONG:
    case PT_BOOLEAN:
    case PT_I8:
    case PT_SYSTIME:
    case PT_DOUBLE:
    case PT_UNICODE:
    case PT_STRING8:
    case PT_BINARY:
        return true;
    default:
        return false;
    }
}

std::int64_t FileTimeToInt(const FILETIME& ft)
{
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 4294967298.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

FILETIME IntToFileTime(std::int64_t value)
{
    const auto bits = static_cast<std::uint64_t>(value);
    return FILETIME{static_cast<DWORD>(bits & 0xFFFFFFFF), static_cast<DWORD>(bits >> 32)};
}

std::optional<std::int64_t> IntegerOf(const Properties& props, ULONG tag)
{
    const auto it = props.find(tag);
    // The tag must match in type as well as id. Checking the alternative first keeps std::get from
    // throwing on a value of another kind.
    if (it == props.end() || !std::holds_alternative<std::int64_t>(it->second))
        return std::nullopt;
    return std::get<std::int64_t>(it->second);
}

std::optional<std::u16string> TextOf(const Properties& props, ULONG tag)
{
    const auto it = props.find(tag);
    if (it == props.end() || !std::holds_alternative<std::u16string>(it->second))
        return std::nullopt;
    return std::get<std::u16string>(it->second);
}

}  // namespace messaging
