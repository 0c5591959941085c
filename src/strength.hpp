// How weak a new password is: what the system's password policy says of
// it, and how long trying every password of its kind would take here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pwprompt {

// Why the password is weak, for a warning, with an estimate such as
// "6 digits: about 4 hours on this machine"; nothing when it is not found
// weak. The hash is the new setting's, whose verification is timed once for
// the estimate. Never fails: a check that cannot be made finds nothing.
std::optional<std::string> weakness(std::string_view password, const std::string& hash);

// "<n> <kind>: about <time> on this machine", for a search of every
// password of the same length and kind of characters as this one, at the
// measured verify rate over all processors.
std::string estimate_search(std::string_view password, const std::string& hash);

// How many passwords of the same length and kind there are, without timing.
double passwords_of_kind(std::string_view password);

}  // namespace pwprompt
