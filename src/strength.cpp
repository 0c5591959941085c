#include "strength.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include <sodium.h>

namespace pwprompt {

namespace {

struct Kind {
    double alphabet;
    const char* name;
};

// The smallest usual alphabet that holds every character: a searcher who
// knows the kind tries only that alphabet.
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

std::string duration(double seconds) {
    struct Unit {
        double seconds;
        const char* name;
    };
    const Unit units[] = {{365.25 * 86400, "years"}, {86400, "days"}, {3600, "hours"}, {60, "minutes"},
                          {1, "seconds"}};
    if (!(seconds < 1e9 * units[0].seconds)) {
        return "more than a billion years";
    }
    for (const auto& unit : units) {
        if (seconds >= 2 * unit.seconds || &unit == &units[4]) {
            char text[64];
            std::snprintf(text, sizeof text, "about %.0f %s", std::max(1.0, std::round(seconds / unit.seconds)),
                          unit.name);
            return text;
        }
    }
    return {};
}

}  // namespace

double passwords_of_kind(std::string_view password) {
    return std::pow(kind_of(password).alphabet, static_cast<double>(password.size()));
}

std::string estimate_search(std::string_view password, const std::string& hash) {
    const auto start = std::chrono::steady_clock::now();
    [[maybe_unused]] const int verified = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size());
    const std::chrono::duration<double> one = std::chrono::steady_clock::now() - start;
    // A searcher runs one verification on every processor at once.
    const double processors = std::max(1u, std::thread::hardware_concurrency());
    const double seconds = passwords_of_kind(password) * one.count() / processors;
    return std::to_string(password.size()) + " " + kind_of(password).name + ": " + duration(seconds) +
           " on this machine";
}

}  // namespace pwprompt
