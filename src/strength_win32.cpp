#include "strength.hpp"

namespace pwprompt {

namespace {

// Fewer tries than a few machines get through in weeks at a cheap hash.
constexpr double few_tries = 1e12;

}  // namespace

// No password policy library here: a password is called weak by the size
// of its kind alone.
std::optional<std::string> weakness(std::string_view password, const std::string& hash) {
    if (!(passwords_of_kind(password) < few_tries)) {
        return std::nullopt;
    }
    return "the password is weak; " + estimate_search(password, hash);
}

}  // namespace pwprompt
