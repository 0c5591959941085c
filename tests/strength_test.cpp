// pwprompt-passwd names a weak password where it asked for it: what a
// guesser finds in it and how soon a search here would find it, with the
// system policy's reason when the policy refuses it; and sets it anyway.
// A strong one is set without a word. No library has its say on the
// terminal or standard error, with the system's word list or without it.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process.hpp"
#include "pty.hpp"
#include "strengths.hpp"
#include "texts.hpp"

namespace {

namespace fs = std::filesystem;

// libpwquality's word list, as Debian's cracklib-runtime installs it.
const fs::path word_lists = "/var/cache/cracklib";
const fs::path word_list = word_lists / "cracklib_dict.pwd";

using test::Strength;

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
        if (GetParam().found == nullptr) {
            EXPECT_EQ(where.find("warning"), std::string::npos) << where;
            return;
        }
        const std::string line = test::warning_line(where);
        ASSERT_FALSE(line.empty()) << where;
        EXPECT_EQ(test::reasons_named(line).rfind(GetParam().found, 0), 0u) << line;
        EXPECT_TRUE(test::within_a_week(line)) << line;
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

INSTANTIATE_TEST_SUITE_P(Passwords, Strengths, testing::ValuesIn(test::strengths),
                         [](const auto& info) { return std::string(info.param.name); });

// The check's own process, found among pwprompt-passwd's children while it
// runs, and killed: whatever SIGCHLD disposition pwprompt-passwd was
// started with, the check that did not end is said, and the weak password
// is never read as a strong one. Ignoring SIGCHLD is what a parent may hand
// down; with it the child would be reaped unseen.
struct KilledCheck {
    const char* name;
    void (*child_signal)(int);
};

void PrintTo(const KilledCheck& value, std::ostream* out) { *out << value.name; }

class CheckKilled : public testing::TestWithParam<KilledCheck> {
protected:
    test::Tree tree;
};

// pwprompt-passwd's first child, as soon as there is one; 0 once it ended.
pid_t first_child(pid_t parent) {
    const fs::path children = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    for (;;) {
        std::ifstream list(children);
        pid_t child = 0;
        if (!list || list >> child) {
            return list ? child : 0;
        }
        usleep(200);
    }
}

TEST_P(CheckKilled, IsSaidAndNotReadAsStrong) {
    const test::Exec exec({tree.passwd.string(), "--stdin"}, tree.own_setting());
    int in[2];
    int err[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(err), 0);
    const pid_t passwd = fork();
    ASSERT_GE(passwd, 0);
    if (passwd == 0) {
        signal(SIGCHLD, GetParam().child_signal);
        dup2(in[0], STDIN_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (const int end : {in[0], in[1], err[0], err[1]}) {
            close(end);
        }
        exec.replace_child();
    }
    close(in[0]);
    close(err[1]);
    ASSERT_EQ(write(in[1], "123456\n", 7), 7);
    close(in[1]);
    const pid_t check = first_child(passwd);
    if (check > 0) {
        kill(check, SIGKILL);
    }
    std::string said;
    char buffer[4096];
    for (ssize_t got; (got = read(err[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(got));
    }
    close(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(passwd, &status, 0), passwd);
    ASSERT_GT(check, 0) << "the check ended before it was seen: " << said;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    EXPECT_NE(said.find("pwprompt-passwd: warning: the strength of the password could not be checked: "),
              std::string::npos)
        << said;
    EXPECT_EQ(test::warning_line(said), "") << said;
}

const KilledCheck killed_checks[] = {{"ChildSignalAtItsDefault", SIG_DFL}, {"ChildSignalIgnored", SIG_IGN}};

INSTANTIATE_TEST_SUITE_P(Strength, CheckKilled, testing::ValuesIn(killed_checks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
