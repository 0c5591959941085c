#include "strength.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>


namespace pwprompt {

namespace {

constexpr double year = 365.25 * 86400;
// A search that this one machine ends within a century, a thousand such
// machines end within weeks.
constexpr double weak_below = 100 * year;

std::string duration(double seconds) {
    struct Unit {
        double seconds;
        const char* name;
    };
    const Unit units[] = {{year, "years"}, {86400, "days"}, {3600, "hours"}, {60, "minutes"}, {1, "seconds"}};
    if (!(seconds < 1e9 * year)) {
        return "more than a billion years";
    }
    for (const auto& unit : units) {
        if (seconds >= 2 * unit.seconds || &unit == &units[4]) {
            const double count = std::max(1.0, std::round(seconds / unit.seconds));
            char text[64];
            // "about 1 second", without the plural's s
            std::snprintf(text, sizeof text, "about %.0f %.*s", count,
                          static_cast<int>(std::strlen(unit.name) - (count == 1 ? 1 : 0)), unit.name);
            return text;
        }
    }
    return {};
}

// The first pattern, then the others: "a common password or word with a
// date or year added".
std::string patterns_named(const std::vector<Reason>& patterns) {
    if (patterns.empty()) {
        return {};
    }
    std::string text = patterns.front().words;
    for (std::size_t i = 1; i < patterns.size(); ++i) {
        text += (i == 1 ? " with " : " and ") + patterns[i].words;
    }
    return patterns.size() > 1 ? text + " added" : text;
}

}  // namespace

// A searcher with the hash runs one verification on every processor at
// once. Processor time is what one costs whatever else the machine is
// doing; the wall clock would grow with the load.
double seconds_per_guess(const std::string& hash) {
    return seconds_per_guess(verification_seconds(hash), std::thread::hardware_concurrency());
}

double seconds_per_guess(double one_verification, unsigned processors) {
    return one_verification / std::max(1u, processors);
}

// "a common password or word with a date or year added, shorter than 8
// characters": the guesser's patterns, then the policy's reason unless a
// pattern has said the same.
std::optional<std::string> warning(const Found& found, const std::optional<Reason>& refused, double seconds_per_guess) {
    const double seconds = found.guesses * seconds_per_guess;
    const bool soon = seconds < weak_below;
    if (!refused && !soon) {
        return std::nullopt;
    }
    std::vector<std::string> reasons;
    if (soon) {
        reasons.push_back(patterns_named(found.patterns));
    }
    const auto said = [&](About about) {
        return soon && about != About::other &&
               std::any_of(found.patterns.begin(), found.patterns.end(),
                           [about](const Reason& pattern) { return pattern.about == about; });
    };
    if (refused && !said(refused->about)) {
        reasons.push_back(refused->words);
    }
    std::string text = "the password is weak: ";
    for (const auto& reason : reasons) {
        text += (&reason == &reasons.front() ? "" : ", ") + reason;
    }
    return text + "; a search on this machine would find it in " + duration(seconds);
}

}  // namespace pwprompt
