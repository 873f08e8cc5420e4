// MAPI marshalling of property values in and out of an object.
#include "platform/messaging/property_access.h"

#include "platform/messaging/mapi.h"

#include <vector>

namespace messaging {

namespace {

// Implements MAPI's get and set calls over a Properties map, which is keyed by the whole tag, id
// and type together. GetPropsFrom looks up each requested tag through Find, where PT_UNSPECIFIED
// matches on the id alone and reports the stored tag, and then has ToSPropValue fill the caller's
// array. SetPropsInto converts with FromSPropValue and clears the id through EraseId before
// storing, so an id set through it has one value. Both report trouble with single properties
// beside the overall result.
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

// Erasing invalidates the current iterator, so the loop goes on from the one that erase returns.
void EraseId(Properties& props, ULONG id)
{
    for (auto it = props.begin(); it != props.end();)
        it = PROP_ID(it->first) == id ? props.erase(it) : std::next(it);
}

}  // namespace

HRESULT GetPropsFrom(const Properties& props, const SPropTagArray* tags, ULONG flags, ULONG* count,
                     SPropValue** values)
{
    // A null tag list asks for every property, while a list with no entries is refused.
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

    void* memory = nullptr;
    // One buffer holds the array, and the strings and binaries are linked to it, so the caller
    // frees everything with one MAPIFreeBuffer. An empty map still gets a buffer, with a count of
    // 0.
    if (MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (wanted.empty() ? 1 : wanted.size())), &memory) != S_OK)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    auto* array = static_cast<SPropValue*>(memory);

    bool missing = false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        ULONG tag = wanted[i];
        const PropValue* value = Find(props, wanted[i], &tag);
        if (!value) {
            array[i] = SPropValue{};
            // The slot keeps its position and id but becomes PT_ERROR: 0x0037001F comes back as
            // 0x0037000A.
            array[i].ulPropTag = CHANGE_PROP_TYPE(wanted[i], PT_ERROR);
            array[i].Value.err = MAPI_E_NOT_FOUND;
            missing = true;
        } else if (!ToSPropValue(tag, *value, array, array[i])) {
            // This also releases the data already linked to the array for earlier properties.
            MAPIFreeBuffer(array);
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
    }
    *count = static_cast<ULONG>(wanted.size());
    *values = array;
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
        auto stored = FromSPropValue(values[i]);
        if (!stored) {
            // The problem records the value's index in the caller's array. A storable type that
            // failed to convert had a null pointer, hence the bad value code.
            found.push_back(SPropProblem{i, tag, IsStorableType(PROP_TYPE(tag)) ? MAPI_E_BAD_VALUE : MAPI_E_INVALID_TYPE});
            continue;
        }
        // One value per property id, whatever type it was set with before.
        EraseId(props, PROP_ID(tag));
        // Without the erase, an older PT_STRING8 value would stay under its own key beside a new
        // PT_UNICODE one, and a PT_UNSPECIFIED lookup could return either.
        props[tag] = std::move(*stored);
    }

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
    // Rejected values do not fail the call: the others are stored, and only the problem array
    // tells the caller.
    return S_OK;
}

}  // namespace messaging
