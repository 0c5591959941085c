// How weak a new password is: what a guesser would find in it, what the
// system's password policy says of it where there is one, and how long a
// search for it would take on this machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pwprompt {

// The warning for a weak password, such as "the password is weak: a common
// password or word with a date or year added; a search on this machine
// would find it in about 2 hours"; nothing for a strong one. Weak is what
// the policy refuses, or what a search here finds within a century. The
// hash is the new setting's, whose verification is timed. No copy of the
// password outlives the call.
std::optional<std::string> weakness(std::string_view password, const std::string& hash);

// What a reason is about, so that a warning names each thing once: the
// policy's "a dictionary word" says nothing the guesser's "a common password
// or word" has not said.
enum class About { word, keyboard, sequence, repeat, date, length, other };

struct Reason {
    About about;
    std::string words;
};

// What a guesser finds in the password, and the guesses a search for it
// needs. Its patterns in the order found; its length when it has none.
struct Found {
    std::vector<Reason> patterns;
    double guesses;
};
Found found_in(const char* password);

// Processor seconds a search here spends on one guess at the hash, over
// all the processors it could use.
double seconds_per_guess(const std::string& hash);
// A verification that took this many processor seconds, shared out over so
// many processors, each verifying guesses of its own at once.
double seconds_per_guess(double one_verification, unsigned processors);

// The warning for what the guesser found and what the policy refused (when
// it did), at that many seconds a guess.
std::optional<std::string> warning(const Found& found, const std::optional<Reason>& refused, double seconds_per_guess);

// Processor seconds one verification of the hash takes here, measured as
// well as this system's clock of processor time allows. Any password costs
// the same to verify, so none of ours is used.
double verification_seconds(const std::string& hash);

}  // namespace pwprompt
