// pwprompt-passwd names a weak password where it asked for it: what a
// guesser finds in it and how soon a search here would find it, with the
// system policy's reason when the policy refuses it; and sets it anyway.
// A strong one is set without a word. No library has its say on the
// terminal or standard error, with the system's word list or without it.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "process.hpp"
#include "pty.hpp"
#include "texts.hpp"

namespace {

namespace fs = std::filesystem;

// libpwquality's word list, as Debian's cracklib-runtime installs it.
const fs::path word_lists = "/var/cache/cracklib";
const fs::path word_list = word_lists / "cracklib_dict.pwd";

struct Strength {
    const char* name;
    const char* password;
    // What the warning names; nullptr for a strong password.
    const char* found;
    bool without_word_list = false;
};

void PrintTo(const Strength& value, std::ostream* out) { *out << value.name; }

const Strength strengths[] = {
    {"CommonPassword", "password1", "a common password or word"},
    {"KeyboardRowWord", "qwertyuiop", "a common password or word"},
    {"KeyboardPattern", "1qaz2wsx3edc", "a keyboard pattern"},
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

// "about <n> <unit>" within a week.
bool within_a_week(const std::string& line) {
    const std::string lead = "; a search on this machine would find it in about ";
    const auto at = line.find(lead);
    if (at == std::string::npos) {
        return false;
    }
    std::istringstream rest(line.substr(at + lead.size()));
    double count = 0;
    std::string unit;
    rest >> count >> unit;
    return unit.rfind("second", 0) == 0 || unit.rfind("minute", 0) == 0 || unit.rfind("hour", 0) == 0 ||
           (unit.rfind("day", 0) == 0 && count < 7);
}

// Every line is one of the program's own: its prompts, and its messages.
void expect_own_lines(const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        for (const std::string& prompt : {test::text::new_password, test::text::retype}) {
            if (line.rfind(prompt, 0) == 0) {
                line.erase(0, prompt.size());
            }
        }
        EXPECT_TRUE(line.empty() || line.rfind("pwprompt-passwd: ", 0) == 0) << "not the program's: " << line;
    }
}

class Strengths : public testing::TestWithParam<Strength> {
protected:
    test::Tree tree;
    test::TempDir empty;

    void SetUp() override {
        if (GetParam().without_word_list && fs::exists(word_list)) {
            if (geteuid() != 0) {
                GTEST_SKIP() << "hiding the word list in a mount namespace of its own needs root";
            }
            const auto hidden = test::run(test::Command{hiding({"test", "!", "-e", word_list.string()})});
            if (hidden.exit_code != 0) {
                GTEST_SKIP() << "cannot hide " << word_lists << " in a mount namespace of its own: " << hidden.err;
            }
        }
    }

    // The program as run: where the word list is to be missing, in a mount
    // namespace of its own with an empty folder over the word list's.
    std::vector<std::string> hiding(std::vector<std::string> program) const {
        if (!GetParam().without_word_list || !fs::exists(word_list)) {
            return program;
        }
        std::vector<std::string> words{"unshare", "-m", "sh", "-c",
                                       "mount --bind \"$0\" " + word_lists.string() + " && exec \"$@\"",
                                       empty.path().string()};
        words.insert(words.end(), program.begin(), program.end());
        return words;
    }

    void expect_warning(const std::string& where) const {
        const std::string warning = "pwprompt-passwd: warning: the password is weak: ";
        if (GetParam().found == nullptr) {
            EXPECT_EQ(where.find("warning"), std::string::npos) << where;
            return;
        }
        const auto start = where.find(warning);
        ASSERT_NE(start, std::string::npos) << where;
        const std::string line = where.substr(start, where.find_first_of("\r\n", start) - start);
        EXPECT_NE(line.find(GetParam().found), std::string::npos) << line;
        EXPECT_TRUE(within_a_week(line)) << line;
    }
    void expect_set() const {
        const auto judged =
            test::run(test::Command{{tree.pwprompt.string()}, std::string(GetParam().password) + "\n", tree.own_setting()});
        EXPECT_NE(judged.out.find(test::text::right), std::string::npos) << judged.out << judged.err;
    }
};

TEST_P(Strengths, FromAPipeTheWarningGoesToStandardError) {
    const auto result = test::run(test::Command{hiding({"setsid", "-w", tree.passwd.string(), "--stdin"}),
                                                std::string(GetParam().password) + "\n", tree.own_setting()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    expect_warning(result.err);
    expect_own_lines(result.err);
    EXPECT_EQ(result.out.find("warning"), std::string::npos) << result.out;
    expect_set();
}

TEST_P(Strengths, OnATerminalTheWarningIsShownThere) {
    test::Pty pty(test::Command{hiding({tree.passwd.string()}), "", tree.own_setting()});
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
    expect_own_lines(screen);
    // Before the change is reported, never after it.
    EXPECT_NE(screen.find("password changed"), std::string::npos) << screen;
    if (GetParam().found != nullptr) {
        EXPECT_LT(screen.find("warning"), screen.find("password changed")) << screen;
    }
    expect_set();
}

INSTANTIATE_TEST_SUITE_P(Passwords, Strengths, testing::ValuesIn(strengths),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
