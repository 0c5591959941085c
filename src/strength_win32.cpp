#include "strength.hpp"

#include <windows.h>

#include <sodium.h>

#include "failure.hpp"
#include "secret.hpp"

namespace pwprompt {

namespace {

// Thread times are counted in 100 ns units.
double processor_seconds() {
    FILETIME created, ended, kernel, user;
    // A reading of 0 would time a verification as free.
    if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user)) {
        fail_system("the processor clock", GetLastError());
    }
    const auto ticks = [](const FILETIME& time) {
        return static_cast<double>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) * 1e-7;
}

// The thread's processor time moves only in ticks of the system's clock,
// 15.6 ms on most machines (10 ms under Wine), no shorter than a
// verification: one timed alone reads as up to a tick more or less than
// it took. Verifications timed together until a tick is within 2% of
// their time read within 2%. A clock that does not move ends it too.
constexpr double measured_seconds = 0.8;
constexpr int most_runs = 100;

}  // namespace

double verification_seconds(const std::string& hash) {
    const double start = processor_seconds();
    for (int runs = 1;; ++runs) {
        [[maybe_unused]] const int wrong = crypto_pwhash_str_verify(hash.c_str(), "", 0);
        const double spent = processor_seconds() - start;
        if (spent >= measured_seconds || runs == most_runs) {
            return spent / runs;
        }
    }
}

// No password policy library here; the guesser is the same as on Linux. Its
// working copies of the password are on its stack and heap, in this process.
std::optional<std::string> weakness(std::string_view password, const std::string& hash) {
    const LockedString text(password);
    return warning(found_in(text.c_str()), std::nullopt, seconds_per_guess(hash));
}

}  // namespace pwprompt
