#include "strength.hpp"

#include <windows.h>

#include "secret.hpp"

namespace pwprompt {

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

// No password policy library here; the guesser is the same as on Linux. Its
// working copies of the password are on its stack and heap, in this process.
std::optional<std::string> weakness(std::string_view password, const std::string& hash) {
    const LockedString text(password);
    return warning(found_in(text.c_str()), std::nullopt, seconds_per_guess(hash));
}

}  // namespace pwprompt
