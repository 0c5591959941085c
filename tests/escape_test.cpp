// What reaches a terminal from an error line: every control character
// written out, UTF-8 text as it is.

#include <gtest/gtest.h>

#include <string>

#include "report.hpp"

namespace {

// Runs pwprompt::escaped over a table of inputs and compares each result with the exact text
// expected. Each row becomes a test named after it. The C0 row is computed by c0_controls, the
// others are literals.
struct Escape {
    const char* name;
    std::string text;
    std::string shown;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const Escape& value, std::ostream* out) { *out << value.name; }

// Every C0 control, NUL to 0x1f, and as each is written out.
std::string c0_controls(bool shown) {
    std::string text;
    for (int byte = 0; byte < 0x20; ++byte) {
        // Three octal digits, highest first: 0x1b gives 0, 3 and 3, so \033.
        const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
                              static_cast<char>('0' + (byte & 7)), '\0'};
        // The count constructor keeps byte 0, where a C string would end.
        text += shown ? std::string(octal) : std::string(1, static_cast<char>(byte));
    }
    return text;
}

// Some literals are split after a \x escape, since a hex digit that follows, as in "\x9b" "b",
// would be read into it.
const Escape escapes[] = {
    {"PlainText", "/etc/pwprompt/password.hash", "/etc/pwprompt/password.hash"},
    {"EveryC0Control", c0_controls(false), c0_controls(true)},
    {"FirstAfterC0", "a b", "a b"},
    {"TitleAndClear", "t\033]0;PWNED\a\033[2J", "t\\033]0;PWNED\\007\\033[2J"},
    {"NewlineAndDelete", "a\nb\x7f", "a\\012b\\177"},
    {"CsiAsC1", "a\xc2\x9b" "2J", "a\\302\\2332J"},
    {"FirstAndLastC1", "\xc2\x80\xc2\x9f", "\\302\\200\\302\\237"},
    {"FirstAfterC1", "\xc2\xa0", "\xc2\xa0"},
    {"ThreeAndFourByteCharacters", "\xe2\x80\x9c\xf0\x9f\x94\x91", "\xe2\x80\x9c\xf0\x9f\x94\x91"},
    {"LoneC1Byte", "a\x9b" "b", "a\\233b"},
    {"OverlongSlash", "\xc0\xaf", "\\300\\257"},
    {"CutShort", "\xe2\x80", "\\342\\200"},
    {"Surrogate", "\xed\xa0\x80", "\\355\\240\\200"},
    {"BeyondUnicode", "\xf4\x90\x80\x80", "\\364\\220\\200\\200"},
};

class Escaped : public testing::TestWithParam<Escape> {};

TEST_P(Escaped, LeavesNoControlForTheTerminal) { EXPECT_EQ(pwprompt::escaped(GetParam().text), GetParam().shown); }

// Row names must be unique and free of spaces and punctuation to serve as test names.
INSTANTIATE_TEST_SUITE_P(Text, Escaped, testing::ValuesIn(escapes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
