// GetProps and SetProps over an object's stored properties: the MAPI
// marshalling every object shares, so each object only says which
// properties it has and which it refuses to change.
#pragma once

#include "platform/messaging/base/mapi_props.h"
#include "platform/messaging/base/prop_value.h"

namespace messaging {

HRESULT GetPropsFrom(const Properties& props, const SPropTagArray* tags, ULONG flags, ULONG* count,
                     SPropValue** values);

// Copies the values in; values of types the store cannot keep are
// reported as problems instead.
HRESULT SetPropsInto(Properties& props, ULONG count, const SPropValue* values, SPropProblemArray** problems);

}  // namespace messaging
