// Reference counting shared by every object the messaging layer hands out.
// An object starts with one reference, its creator's, and deletes itself
// when the last Release comes.
#pragma once

#include "platform/messaging/base/com.h"

#include <atomic>

namespace messaging {

template <class Derived, class Interface> class ComObject : public Interface {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || static_cast<Derived*>(this)->Implements(iid)) {
            *object = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    ULONG AddRef() override { return ++references_; }

    ULONG Release() override
    {
        const ULONG left = --references_;
        if (left == 0)
            delete static_cast<Derived*>(this);
        return left;
    }

    // Interfaces beyond IUnknown that QueryInterface hands out.
    bool Implements(REFIID) const { return false; }

protected:
    ComObject() = default;
    ~ComObject() = default;

private:
    std::atomic<ULONG> references_{1};
};

}  // namespace messaging
