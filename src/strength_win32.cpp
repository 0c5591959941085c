#include "strength.hpp"

#include <windows.h>

#include <cmath>

#include "secret.hpp"

namespace pwprompt {

namespace {

// The smallest usual alphabet that holds every character: a searcher who
// knows the kind tries only that alphabet.
struct Kind {
    double alphabet;
    const char* name;
};

Kind kind_of(std::string_view password) {
    bool lower = false, upper = false, digit = false, other_ascii = false, beyond_ascii = false;
    for (const char c : password) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 'a' && byte <= 'z') {
            lower = true;
        } else if (byte >= 'A' && byte <= 'Z') {
            upper = true;
        } else if (byte >= '0' && byte <= '9') {
            digit = true;
        } else if (byte > 0x20 && byte < 0x7f) {
            other_ascii = true;
        } else {
            beyond_ascii = true;
        }
    }
    if (beyond_ascii) {
        return {256, "bytes"};
    }
    if (other_ascii) {
        return {94, "printable ASCII characters"};
    }
    const bool letters = lower || upper;
    if (letters && digit) {
        return (lower && upper) ? Kind{62, "letters and digits"} : Kind{36, "letters of one case and digits"};
    }
    if (letters) {
        return (lower && upper) ? Kind{52, "letters"} : Kind{26, "letters of one case"};
    }
    return {10, "digits"};
}

}  // namespace

// No guesser's word lists here: a search tries every password of the
// same length and kind of characters.
Found found_in(const char* password) {
    const std::string_view text(password);
    const Kind kind = kind_of(text);
    return {"only " + std::to_string(text.size()) + " " + kind.name,
            std::pow(kind.alphabet, static_cast<double>(text.size()))};
}

double processor_seconds() {
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user)) {
        return 0;
    }
    const auto ticks = [](const FILETIME& time) {
        return static_cast<double>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) * 1e-7;  // in units of 100 ns
}

// No password policy library here.
std::optional<std::string> weakness(std::string_view password, const std::string& hash) {
    const LockedString text(password);
    return warning(text.c_str(), {}, seconds_per_guess(hash));
}

}  // namespace pwprompt
