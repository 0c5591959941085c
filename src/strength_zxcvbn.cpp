// The guesser's view, from zxcvbn: the word lists, keyboard patterns,
// dates, repeats and sequences that guessing programs try first.
#include "strength.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include <zxcvbn.h>

namespace pwprompt {

namespace {

std::optional<Reason> pattern_of(int type) {
    switch (type) {
        case DICTIONARY_MATCH:
        case USER_MATCH:
            return Reason{About::word, "a common password or word"};
        case DICT_LEET_MATCH:
        case USER_LEET_MATCH:
            return Reason{About::word, "a common word with look-alike substitutions"};
        case REPEATS_MATCH:
            return Reason{About::repeat, "repeated characters"};
        case SEQUENCE_MATCH:
            return Reason{About::sequence, "a sequence of letters or digits"};
        case SPATIAL_MATCH:
            return Reason{About::keyboard, "a keyboard pattern"};
        case DATE_MATCH:
        case YEAR_MATCH:
            return Reason{About::date, "a date or year"};
        default:
            return std::nullopt;
    }
}

// Each pattern once, in the order found. Matches of one or two characters
// (a digit read as a letter) say nothing a person would call a pattern.
std::vector<Reason> patterns_of(const ZxcMatch_t* matches) {
    std::vector<Reason> patterns;
    for (const ZxcMatch_t* match = matches; match != nullptr; match = match->Next) {
        auto pattern = pattern_of(match->Type & ~MULTIPLE_MATCH);
        if (!pattern || match->Length < 3) {
            continue;
        }
        // "a repeated common password or word"
        if ((match->Type & MULTIPLE_MATCH) != 0 && pattern->about != About::repeat) {
            pattern->words.insert(2, "repeated ");
        }
        if (std::none_of(patterns.begin(), patterns.end(),
                         [&](const Reason& known) { return known.words == pattern->words; })) {
            patterns.push_back(*pattern);
        }
    }
    return patterns;
}

}  // namespace

Found found_in(const char* password) {
    ZxcMatch_t* matches = nullptr;
    const double bits = ZxcvbnMatch(password, nullptr, &matches);
    std::vector<Reason> patterns = patterns_of(matches);
    ZxcvbnFreeInfo(matches);
    const std::size_t length = std::strlen(password);
    // A run of digits is what a searcher tries first, whatever dates it holds.
    const bool digits = std::strspn(password, "0123456789") == length;
    if (patterns.empty() || (digits && patterns.size() == 1 && patterns.front().about == About::date)) {
        patterns = {{About::length, "only " + std::to_string(length) + (digits ? " digits" : " characters")}};
    }
    return {patterns, std::exp2(bits)};
}

}  // namespace pwprompt
