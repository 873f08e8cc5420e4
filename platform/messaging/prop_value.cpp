// Conversion between callers' SPropValue records and stored values.
#include "platform/messaging/prop_value.h"

#include "platform/messaging/mapi.h"

#include <cstring>

namespace messaging {

// Translates between MAPI's SPropValue union and PropValue, a variant with fewer alternatives than
// MAPI has types. Integers, booleans and file times all share one 64-bit integer, PT_UNICODE is a
// UTF-16 string, and PT_STRING8 and PT_BINARY are both byte vectors. The variant does not record
// which type it came from, so the tag has to travel with it and tells ToSPropValue which union
// member to fill. IsStorableType lists the same types as both converters' switches, and a new type
// has to be added to all three.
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

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 2 give 4294967298.
std::int64_t FileTimeToInt(const FILETIME& ft)
{
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

FILETIME IntToFileTime(std::int64_t value)
{
    const auto bits = static_cast<std::uint64_t>(value);
    return FILETIME{static_cast<DWORD>(bits & 0xFFFFFFFF), static_cast<DWORD>(bits >> 32)};
}

// An empty result means either a type that is not stored or a null pointer where data is needed;
// callers tell the two apart with IsStorableType.
std::optional<PropValue> FromSPropValue(const SPropValue& value)
{
    const _PV& v = value.Value;
    switch (PROP_TYPE(value.ulPropTag)) {
    case PT_I2:
        return PropValue(std::int64_t{v.i});
    case PT_LONG:
        return PropValue(std::int64_t{v.l});
    case PT_BOOLEAN:
        return PropValue(std::int64_t{v.b});
    case PT_I8:
        return PropValue(std::int64_t{v.li});
    case PT_SYSTIME:
        return PropValue(FileTimeToInt(v.ft));
    case PT_DOUBLE:
        return PropValue(v.dbl);
    case PT_UNICODE:
        if (!v.lpszW)
            return std::nullopt;
        return PropValue(std::u16string(v.lpszW));
    case PT_STRING8:
        if (!v.lpszA)
            return std::nullopt;
        // The bytes are kept without their terminator and without any code page conversion;
        // ToSPropValue puts the terminator back.
        return PropValue(std::vector<BYTE>(v.lpszA, v.lpszA + std::strlen(v.lpszA)));
    case PT_BINARY:
        // A null pointer is accepted when the count is zero and is stored as an empty vector.
        if (v.bin.cb && !v.bin.lpb)
            return std::nullopt;
        return PropValue(std::vector<BYTE>(v.bin.lpb, v.bin.lpb + v.bin.cb));
    default:
        return std::nullopt;
    }
}

// Strings and binaries are allocated with MAPIAllocateMore against link, so they are freed
// together with that buffer. The stored alternative must match the tag's type, because std::get
// throws on a mismatch.
bool ToSPropValue(ULONG tag, const PropValue& stored, void* link, SPropValue& out)
{
    out = SPropValue{};
    out.ulPropTag = tag;
    _PV& v = out.Value;
    switch (PROP_TYPE(tag)) {
    case PT_I2:
        v.i = static_cast<std::int16_t>(std::get<std::int64_t>(stored));
        return true;
    case PT_LONG:
        v.l = static_cast<LONG>(std::get<std::int64_t>(stored));
        return true;
    case PT_BOOLEAN:
        v.b = static_cast<unsigned short>(std::get<std::int64_t>(stored));
        return true;
    case PT_I8:
        v.li = std::get<std::int64_t>(stored);
        return true;
    case PT_SYSTIME:
        v.ft = IntToFileTime(std::get<std::int64_t>(stored));
        return true;
    case PT_DOUBLE:
        v.dbl = std::get<double>(stored);
        return true;
    case PT_UNICODE: {
        const auto& text = std::get<std::u16string>(stored);
        void* memory = nullptr;
        // The size is in bytes and includes the terminator: two characters need 6.
        if (MAPIAllocateMore(static_cast<ULONG>((text.size() + 1) * sizeof(WCHAR)), link, &memory) != S_OK)
            return false;
        v.lpszW = static_cast<WCHAR*>(memory);
        std::memcpy(v.lpszW, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
        return true;
    }
    case PT_STRING8: {
        const auto& bytes = std::get<std::vector<BYTE>>(stored);
        void* memory = nullptr;
        if (MAPIAllocateMore(static_cast<ULONG>(bytes.size() + 1), link, &memory) != S_OK)
            return false;
        v.lpszA = static_cast<char*>(memory);
        if (!bytes.empty())
            std::memcpy(v.lpszA, bytes.data(), bytes.size());
        v.lpszA[bytes.size()] = '\0';
        return true;
    }
    case PT_BINARY: {
        const auto& bytes = std::get<std::vector<BYTE>>(stored);
        void* memory = nullptr;
        // Empty data still asks for one byte, so no zero-sized allocation is requested.
        if (MAPIAllocateMore(static_cast<ULONG>(bytes.size() ? bytes.size() : 1), link, &memory) != S_OK)
            return false;
        v.bin.cb = static_cast<ULONG>(bytes.size());
        v.bin.lpb = static_cast<BYTE*>(memory);
        if (!bytes.empty())
            std::memcpy(v.bin.lpb, bytes.data(), bytes.size());
        return true;
    }
    default:
        return false;
    }
}

// The match is on the whole tag, type included, and a value held as another alternative counts as
// absent.
std::optional<std::int64_t> IntegerOf(const Properties& props, ULONG tag)
{
    const auto it = props.find(tag);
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
