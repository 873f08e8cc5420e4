// Errors as values inside the store: a status code MAPI callers understand
// plus a sentence for people. Store internals answer Result<T>; the MAPI
// objects turn that into the bare status at their boundary.
#pragma once

#include "platform/messaging/base/com.h"

#include <string>
#include <utility>
#include <variant>

namespace messaging {

struct StoreError {
    HRESULT code;
    std::string message;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(StoreError error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() { return std::get<0>(state_); }
    T& operator*() { return value(); }
    T* operator->() { return &value(); }
    const StoreError& error() const { return std::get<1>(state_); }
    HRESULT code() const { return ok() ? S_OK : error().code; }

private:
    std::variant<T, StoreError> state_;
};

struct Done {};
using Status = Result<Done>;
inline Status Ok() { return Done{}; }

// Early return of a failed step's error from a function answering a Result.
#define STORE_TRY(expression)                             \
    do {                                                  \
        if (auto store_try_ = (expression); !store_try_)  \
            return store_try_.error();                    \
    } while (0)

// Declares name as the value of a Result, or returns its error.
#define STORE_TRY_ASSIGN(name, expression)           \
    auto name##_result_ = (expression);              \
    if (!name##_result_)                             \
        return name##_result_.error();               \
    auto& name = *name##_result_

}  // namespace messaging
