// The IMAPIProp side of an object whose properties are fixed when the store
// is created (the store object and its folders): the object says what its
// properties are, and changing them, opening one as an object or saving
// are refused or have nothing to do.
#pragma once

#include "platform/messaging/mapi/com_object.h"
#include "platform/messaging/mapi/mapi.h"
#include "platform/messaging/mapi/property_access.h"

namespace messaging {

// Derived answers Properties FixedProperties() const.
template <class Derived, class Interface> class ReadOnlyPropObject : public ComObject<Derived, Interface> {
public:
    HRESULT GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count, SPropValue** values) override
    {
        return GetPropsFrom(static_cast<const Derived*>(this)->FixedProperties(), tags, flags, count, values);
    }

    HRESULT SetProps(ULONG, const SPropValue*, SPropProblemArray** problems) override
    {
        if (problems)
            *problems = nullptr;
        return MAPI_E_NO_ACCESS;
    }

    HRESULT OpenProperty(ULONG, const IID*, ULONG, ULONG, IUnknown** out) override
    {
        if (out)
            *out = nullptr;
        return MAPI_E_NO_SUPPORT;
    }

    HRESULT SaveChanges(ULONG) override { return S_OK; }
};

}  // namespace messaging
