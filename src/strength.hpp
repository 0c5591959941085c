// How weak a new password is: what the system's password policy says of
// it, what a guesser would find in it, and how long a search for it would
// take on this machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pwprompt {

// The warning for a weak password, such as "the password is weak: a common
// password or word with a date or year added; a search on this machine
// would find it in about 2 hours"; nothing for a strong one. Weak is what
// the policy refuses, or what a search here finds within a century. The
// hash is the new setting's, whose verification is timed. No copy of the
// password outlives the call.
std::optional<std::string> weakness(std::string_view password, const std::string& hash);

// What a guesser finds in the password, in plain words (its patterns, or
// its length when it has none), and the guesses a search for it needs.
struct Found {
    std::string patterns;
    double guesses;
};
Found found_in(const char* password);

// Processor seconds a search here spends on one guess at the hash, over
// all the processors it could use.
double seconds_per_guess(const std::string& hash);

// The warning for what the policy said (empty when it took the password)
// and what the guesser finds, at that many seconds a guess.
std::optional<std::string> warning(const char* password, const std::string& refused, double seconds_per_guess);

// Processor time this thread has used, in seconds.
double processor_seconds();

}  // namespace pwprompt
