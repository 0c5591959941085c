// pwprompt-passwd names a weak password where it asked for it, with the
// system policy's reason and how long a search of its kind would take, and
// sets it anyway; a strong one is set without a word.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>
#include <vector>

#include "process.hpp"
#include "pty.hpp"
#include "texts.hpp"

namespace {

struct Strength {
    const char* name;
    const char* password;
    // The start of the estimate; nullptr for a password the policy takes.
    const char* search;
};

void PrintTo(const Strength& value, std::ostream* out) { *out << value.name; }

const Strength strengths[] = {
    {"SixDigits", "583104", "; 6 digits: about "},
    {"DigitsInARow", "12345678", "; 8 digits: about "},
    {"LettersInARow", "abcdefgh", "; 8 letters of one case: about "},
    {"KeyboardRowWord", "qwertyuiop", "; 10 letters of one case: about "},
    {"MixedWithSymbols", "Tr0ub4dor-and-3", nullptr},
    {"LongPhrase", "correct-horse-battery-staple", nullptr},
};

class Strengths : public testing::TestWithParam<Strength> {
protected:
    test::Tree tree;

    void expect_warning(const std::string& where) const {
        const std::string warning = "pwprompt-passwd: warning: the password is weak: ";
        if (GetParam().search == nullptr) {
            EXPECT_EQ(where.find("warning"), std::string::npos) << where;
            return;
        }
        const auto start = where.find(warning);
        ASSERT_NE(start, std::string::npos) << where;
        const std::string line = where.substr(start, where.find('\n', start) - start);
        // The library's reason comes between the two.
        EXPECT_GT(line.find(GetParam().search), warning.size()) << line;
        EXPECT_NE(line.find(" on this machine"), std::string::npos) << line;
    }
    void expect_set() const {
        const auto judged =
            test::run(test::Command{{tree.pwprompt.string()}, std::string(GetParam().password) + "\n", tree.own_setting()});
        EXPECT_NE(judged.out.find(test::text::right), std::string::npos) << judged.out << judged.err;
    }
};

TEST_P(Strengths, FromAPipeTheWarningGoesToStandardError) {
    const auto result = test::run(test::Command{{"setsid", "-w", tree.passwd.string(), "--stdin"},
                                                std::string(GetParam().password) + "\n", tree.own_setting()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    expect_warning(result.err);
    EXPECT_EQ(result.out.find("warning"), std::string::npos) << result.out;
    expect_set();
}

TEST_P(Strengths, OnATerminalTheWarningIsShownThere) {
    test::Pty pty(test::Command{{tree.passwd.string()}, "", tree.own_setting()});
    pty.read_until(test::text::new_password);
    pty.wait_for_mode(test::echo_off);
    pty.type(std::string(GetParam().password) + "\r");
    pty.read_until(test::text::retype);
    pty.wait_for_mode(test::echo_off);
    pty.type(std::string(GetParam().password) + "\r");
    pty.read_to_end();
    const int status = pty.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pty.text();
    const std::string screen = pty.text();
    expect_warning(screen);
    // Before the change is reported, never after it.
    EXPECT_NE(screen.find("password changed"), std::string::npos) << screen;
    if (GetParam().search != nullptr) {
        EXPECT_LT(screen.find("warning"), screen.find("password changed")) << screen;
    }
    expect_set();
}

INSTANTIATE_TEST_SUITE_P(Passwords, Strengths, testing::ValuesIn(strengths),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
