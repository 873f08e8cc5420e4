// MAPI marshalling of property values in and out of an object.
#include "platform/messaging/mapi/property_access.h"

#include "platform/messaging/mapi/mapi.h"

#include <cstring>
#include <vector>

namespace messaging {

namespace {

// Copies a caller's value; nullopt when its type cannot be stored.
std::optional<PropValue> FromSPropValue(const SPropValue& value)
{
    // The tag's type alone says which union member is valid. Integers, booleans and times are all
    // stored as 64-bit integers, so the tag must be kept beside the value to turn it back.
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
        // Stored without its terminator, in the same form as PT_BINARY: "abc" becomes three bytes,
        // and ToSPropValue puts the terminator back.
        return PropValue(std::vector<BYTE>(v.lpszA, v.lpszA + std::strlen(v.lpszA)));
    case PT_BINARY:
        // A null pointer is accepted with a length of zero and gives an empty value.
        if (v.bin.cb && !v.bin.lpb)
            return std::nullopt;
        return PropValue(std::vector<BYTE>(v.bin.lpb, v.bin.lpb + v.bin.cb));
    default:
        return std::nullopt;
    }
}

// Fills out for the tag from stored, allocating strings and bytes with
// MAPIAllocateMore linked to link. False when that allocation fails.
bool ToSPropValue(ULONG tag, const PropValue& stored, void* link, SPropValue& out)
{
    out = SPropValue{};
    out.ulPropTag = tag;
    _PV& v = out.Value;
    // std::get throws if the stored form does not fit the tag's type. Values from FromSPropValue
    // fit, as it picks the form by the same type; properties filled in any other way must keep
    // that pairing.
    switch (PROP_TYPE(tag)) {
    case PT_I2:
        // The cast keeps the low 16 bits: a value set as PT_I2 comes back whole, but 70000 stored
        // under such a tag would read as 4464.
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
        // The size counts the terminator, which c_str() supplies for the copy: "Hi" takes three
        // characters.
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
        // An empty value still asks for one byte, so lpb points to memory of its own while cb is
        // 0.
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

// A typed tag must match exactly, so asking for PT_STRING8 misses a value stored as PT_UNICODE.
// PT_UNSPECIFIED matches on the id alone, and foundTag then carries the stored type, which
// ToSPropValue needs to pick the union member.
const PropValue* Find(const Properties& props, ULONG tag, ULONG* foundTag)
{
    if (PROP_TYPE(tag) != PT_UNSPECIFIED) {
        const auto it = props.find(tag);
        *foundTag = tag;
        return it == props.end() ? nullptr : &it->second;
    }
    for (const auto& [stored, value] : props) {
        if (PROP_ID(stored) == PROP_ID(tag)) {
            *foundTag = stored;
            return &value;
        }
    }
    return nullptr;
}

void EraseId(Properties& props, ULONG id)
{
    // erase returns the element after the removed one, so the loop must not step again after a
    // removal.
    for (auto it = props.begin(); it != props.end();)
        it = PROP_ID(it->first) == id ? props.erase(it) : std::next(it);
}

}  // namespace

HRESULT GetPropsFrom(const Properties& props, const SPropTagArray* tags, ULONG flags, ULONG* count, SPropValue** values)
{
    // A null tag list asks for everything, but a list with no entries is refused.
    if (!count || !values || (tags && tags->cValues == 0))
        return MAPI_E_INVALID_PARAMETER;
    if (flags & ~MAPI_UNICODE)
        return MAPI_E_UNKNOWN_FLAGS;
    *count = 0;
    *values = nullptr;

    std::vector<ULONG> wanted;
    if (tags)
        wanted.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
    else
        for (const auto& entry : props)
            wanted.push_back(entry.first);

    // This is the primary buffer that strings and bytes are linked to. It has room for at least
    // one value, so an object without properties still returns a buffer to free, with a count of
    // 0.
    void* memory = nullptr;
    if (MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (wanted.empty() ? 1 : wanted.size())), &memory) !=
        S_OK)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    auto* array = static_cast<SPropValue*>(memory);

    bool missing = false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        ULONG tag = wanted[i];
        const PropValue* value = Find(props, wanted[i], &tag);
        if (!value) {
            array[i] = SPropValue{};
            // The id is kept and only the type changes, so result i still answers requested tag i.
            array[i].ulPropTag = CHANGE_PROP_TYPE(wanted[i], PT_ERROR);
            array[i].Value.err = MAPI_E_NOT_FOUND;
            missing = true;
        } else if (!ToSPropValue(tag, *value, array, array[i])) {
            // Also frees the strings and bytes already linked for earlier values; the caller's
            // count and pointer are still 0 and null.
            MAPIFreeBuffer(array);
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
    }
    *count = static_cast<ULONG>(wanted.size());
    *values = array;
    // The warning comes with a filled array, so the caller has to free it just as after S_OK.
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT SetPropsInto(Properties& props, ULONG count, const SPropValue* values, SPropProblemArray** problems)
{
    if (problems)
        *problems = nullptr;
    if (count && !values)
        return MAPI_E_INVALID_PARAMETER;

    std::vector<SPropProblem> found;
    for (ULONG i = 0; i < count; ++i) {
        const ULONG tag = values[i].ulPropTag;
        // Error-typed values carry no data; MAPI passes over them.
        if (PROP_TYPE(tag) == PT_ERROR)
            continue;
        // Converted before anything is erased, so a refused value leaves the property's earlier
        // one in place.
        auto stored = FromSPropValue(values[i]);
        if (!stored) {
            // The index points back into the caller's array. A null PT_UNICODE string is a bad
            // value of a type that can be stored; a type outside the storable ones is reported as
            // invalid.
            found.push_back(
                SPropProblem{i, tag, IsStorableType(PROP_TYPE(tag)) ? MAPI_E_BAD_VALUE : MAPI_E_INVALID_TYPE});
            continue;
        }
        // One value per property id, whatever type it was set with before.
        EraseId(props, PROP_ID(tag));
        // When the caller's array names an id twice, the later value wins.
        props[tag] = std::move(*stored);
    }

    // A caller that passes no problems pointer gets S_OK and no word of refused values. The
    // accepted ones are already in props here, so a failed allocation does not take them back.
    if (problems && !found.empty()) {
        void* memory = nullptr;
        if (MAPIAllocateBuffer(CbNewSPropProblemArray(static_cast<ULONG>(found.size())), &memory) != S_OK)
            return MAPI_E_NOT_ENOUGH_MEMORY;
        auto* array = static_cast<SPropProblemArray*>(memory);
        array->cProblem = static_cast<ULONG>(found.size());
        for (std::size_t i = 0; i < found.size(); ++i)
            array->aProblem[i] = found[i];
        *problems = array;
    }
    return S_OK;
}

}  // namespace messaging
