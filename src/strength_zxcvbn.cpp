// The guesser's view, from zxcvbn: the word lists, keyboard patterns,
// dates, repeats and sequences that guessing programs try first.
#include "strength.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <zxcvbn.h>

namespace pwprompt {

namespace {

const char* pattern_name(int type) {
    switch (type) {
        case DICTIONARY_MATCH:
        case USER_MATCH:
            return "a common password or word";
        case DICT_LEET_MATCH:
        case USER_LEET_MATCH:
            return "a common word with look-alike substitutions";
        case REPEATS_MATCH:
            return "repeated characters";
        case SEQUENCE_MATCH:
            return "a sequence of letters or digits";
        case SPATIAL_MATCH:
            return "a keyboard pattern";
        case DATE_MATCH:
        case YEAR_MATCH:
            return "a date or year";
        default:
            return nullptr;
    }
}

// "a common password or word with a date or year added": the first pattern,
// then the others, each named once. Matches of one or two characters (a
// digit read as a letter) say nothing a person would call a pattern.
std::string patterns_of(const ZxcMatch_t* matches) {
    std::vector<std::string> names;
    for (const ZxcMatch_t* match = matches; match != nullptr; match = match->Next) {
        const char* name = pattern_name(match->Type & ~MULTIPLE_MATCH);
        if (name == nullptr || match->Length < 3) {
            continue;
        }
        std::string named = name;
        if ((match->Type & MULTIPLE_MATCH) != 0) {
            named += ", repeated";
        }
        if (std::find(names.begin(), names.end(), named) == names.end()) {
            names.push_back(named);
        }
    }
    if (names.empty()) {
        return {};
    }
    std::string text = names.front();
    for (std::size_t i = 1; i < names.size(); ++i) {
        text += (i == 1 ? " with " : " and ") + names[i];
    }
    return names.size() > 1 ? text + " added" : text;
}

}  // namespace

Found found_in(const char* password) {
    ZxcMatch_t* matches = nullptr;
    const double bits = ZxcvbnMatch(password, nullptr, &matches);
    std::string patterns = patterns_of(matches);
    ZxcvbnFreeInfo(matches);
    const std::size_t length = std::strlen(password);
    // A run of digits is what a searcher tries first, whatever dates it holds.
    const bool digits = std::strspn(password, "0123456789") == length;
    if (patterns.empty() || (digits && patterns == pattern_name(DATE_MATCH))) {
        patterns = "only " + std::to_string(length) + (digits ? " digits" : " characters");
    }
    return {patterns, std::exp2(bits)};
}

}  // namespace pwprompt
