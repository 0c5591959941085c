// The system's password policy, where the system has one (libpwquality on
// Linux), in the program's own words.
#pragma once

#include <optional>

#include "strength.hpp"

namespace pwprompt {

// What the policy says of the password: nothing when it takes it, or
// cannot be asked.
std::optional<Reason> policy_refusal(const char* password);

// The policy's refusal (a libpwquality error code and its detail) as a
// short reason of our own, such as "shorter than 8 characters".
Reason policy_reason(int code, const void* detail);

}  // namespace pwprompt
