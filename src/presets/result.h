// Result of a user-facing preset operation: a value or a message for the user. Main thread.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "base/check.h"

namespace kelvo {

struct Failure {
    std::string message;
};

// Converts to any Result through Result's Failure constructor, so a function can return fail(...)
// whatever its T.
inline Failure fail(std::string message) { return Failure{std::move(message)}; }

template <typename T>
class [[nodiscard]] Result {
public:
    // Both constructors are implicit, so a value or a failure can be returned directly; index 0
    // holds the value and index 1 the failure.
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // Asking for the value of a failed result, or for the error of a successful one, trips
    // KELVO_CHECK.
    T& value() {
        KELVO_CHECK(ok(), "value of a failed result");
        return std::get<0>(state_);
    }
    const T& value() const {
        KELVO_CHECK(ok(), "value of a failed result");
        return std::get<0>(state_);
    }
    const std::string& error() const {
        KELVO_CHECK(!ok(), "error of a successful result");
        return std::get<1>(state_).message;
    }

private:
    std::variant<T, Failure> state_;
};

struct Done {};
using Status = Result<Done>;
inline Status done() { return Done{}; }

}  // namespace kelvo
