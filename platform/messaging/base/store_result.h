// Errors as values inside the store: a status code MAPI callers understand
// plus a sentence for people. Store internals answer Result<T>; the MAPI
// objects turn that into the bare status at their boundary. A face that
// speaks to callers in other words answers Result<T, ItsError>, where
// ItsError is made from a StoreError: STORE_TRY then hands a store error
// up in the caller's words.
#pragma once

#include "platform/messaging/base/com.h"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace messaging {

struct StoreError {
    HRESULT code;
    std::string message;
};

template <class T, class E = StoreError> class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}
    // An error, or a whole result, in the words of the layer below.
    template <class F>
    requires(!std::is_same_v<F, E> && std::is_constructible_v<E, const F&>) Result(const F& error)
        : state_(std::in_place_index<1>, E(error))
    {}
    template <class F>
    requires(!std::is_same_v<F, E> && std::is_constructible_v<E, const F&>) Result(Result<T, F> other)
        : state_(other ? State(std::in_place_index<0>, std::move(other.value()))
                       : State(std::in_place_index<1>, E(other.error())))
    {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() { return std::get<0>(state_); }
    T& operator*() { return value(); }
    T* operator->() { return &value(); }
    const E& error() const { return std::get<1>(state_); }
    HRESULT code() const requires std::is_same_v<E, StoreError> { return ok() ? S_OK : error().code; }

private:
    using State = std::variant<T, E>;
    State state_;
};

struct Done {};
using Status = Result<Done>;
// Success, for a Result<Done> of any error kind.
inline Done Ok()
{
    return {};
}

// Early return of a failed step's error from a function answering a Result.
#define STORE_TRY(expression)                                                                                          \
    do {                                                                                                               \
        if (auto store_try_ = (expression); !store_try_)                                                               \
            return store_try_.error();                                                                                 \
    } while (0)

// Declares name as the value of a Result, or returns its error.
#define STORE_TRY_ASSIGN(name, expression)                                                                             \
    auto name##_result_ = (expression);                                                                                \
    if (!name##_result_)                                                                                               \
        return name##_result_.error();                                                                                 \
    auto& name = *name##_result_

}  // namespace messaging
