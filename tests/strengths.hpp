// Passwords and what pwprompt-passwd's warning names in them, for the Linux
// build and the Windows one alike: both ask the same guesser. The Linux
// build may add the system policy's reason after the guesser's.
#pragma once

#include <ostream>
#include <sstream>
#include <string>

namespace test {

struct Strength {
    const char* name;
    const char* password;
    // What the warning names; nullptr for a strong password.
    const char* found;
    // Linux only: with libpwquality's word list hidden.
    bool without_word_list = false;
};

inline void PrintTo(const Strength& value, std::ostream* out) { *out << value.name; }

inline const Strength strengths[] = {
    {"CommonPassword", "password1", "a common password or word"},
    {"KeyboardRowWord", "qwertyuiop", "a common password or word"},
    {"KeyboardPattern", "1qaz2wsx3edc", "a common password or word with a keyboard pattern added"},
    {"YearAdded", "Summer2024!", "a common password or word with a date or year added"},
    {"Substitutions", "p@ssw0rd", "a common word with look-alike substitutions"},
    {"SixDigits", "583104", "only 6 digits"},
    {"LettersInARow", "abcdefgh", "a sequence of letters or digits"},
    // Made by a random generator: 14 characters of four kinds, and five
    // words drawn from a long list.
    {"RandomCharacters", "Xk9#mQ2vLp7zR4", nullptr},
    {"FiveRandomWords", "gravel-oyster-mantle-quorum-ribbon", nullptr},
    // Without the policy's dictionary the guesser's lists still find words.
    {"KeyboardRowWordWithoutWordList", "qwertyuiop", "a common password or word", true},
    {"LettersInARowWithoutWordList", "abcdefgh", "a sequence of letters or digits", true},
    {"RandomCharactersWithoutWordList", "Xk9#mQ2vLp7zR4", nullptr, true},
};

inline const std::string weak_lead = "pwprompt-passwd: warning: the password is weak: ";
inline const std::string unchecked = "pwprompt-passwd: warning: the strength of the password could not be checked: ";
inline const std::string time_lead = "; a search on this machine would find it in about ";

// The warning's line in what a program said, without its line end; empty
// when there is none.
inline std::string warning_line(const std::string& said) {
    const auto start = said.find(weak_lead);
    if (start == std::string::npos) {
        return {};
    }
    return said.substr(start, said.find_first_of("\r\n", start) - start);
}

// The reasons the line names, between the lead and the time.
inline std::string reasons_named(const std::string& line) {
    const auto end = line.find(time_lead);
    return end == std::string::npos || line.rfind(weak_lead, 0) != 0 ? std::string()
                                                                      : line.substr(weak_lead.size(), end - weak_lead.size());
}

// "about <n> <unit>" within a week.
inline bool within_a_week(const std::string& line) {
    const auto at = line.find(time_lead);
    if (at == std::string::npos) {
        return false;
    }
    std::istringstream rest(line.substr(at + time_lead.size()));
    double count = 0;
    std::string unit;
    rest >> count >> unit;
    return unit.rfind("second", 0) == 0 || unit.rfind("minute", 0) == 0 || unit.rfind("hour", 0) == 0 ||
           (unit.rfind("day", 0) == 0 && count < 7);
}

}  // namespace test
