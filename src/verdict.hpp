// How pure code answers: a value, or the reason there is none, to follow
// "<path>: " in a message. Checks that produce no value answer with
// std::optional<std::string>, the reason or nothing.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

namespace pwprompt {

struct Refusal {
    std::string reason;
};

template <typename T>
class Verdict {
public:
    Verdict(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Verdict(Refusal refusal) : state_(std::in_place_index<1>, std::move(refusal.reason)) {}

    bool accepted() const { return state_.index() == 0; }
    // Only when accepted.
    const T& value() const { return std::get<0>(state_); }
    T& value() { return std::get<0>(state_); }
    // Only when not.
    const std::string& reason() const { return std::get<1>(state_); }
    Refusal refusal() const { return Refusal{reason()}; }

private:
    std::variant<T, std::string> state_;
};

}  // namespace pwprompt
