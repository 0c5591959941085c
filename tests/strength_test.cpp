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

#include "powers.hpp"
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

// The check runs in a process of its own, whose end pwprompt-passwd must
// see whatever SIGCHLD disposition it was started with: ignoring it is what
// a parent may hand down, and with it the child would be reaped unseen. A
// strong password is then set without a word; a check that is killed is
// said not to have ended, and the weak password is never read as strong.
struct CheckRun {
    const char* name;
    void (*child_signal)(int);
    const char* password;
    bool killed;  // the check's own process, found among pwprompt-passwd's children
};

void PrintTo(const CheckRun& value, std::ostream* out) { *out << value.name; }

class CheckUnderAParent : public testing::TestWithParam<CheckRun> {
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

TEST_P(CheckUnderAParent, SaysOnlyWhatItFound) {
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
    const std::string line = std::string(GetParam().password) + "\n";
    ASSERT_EQ(write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    close(in[1]);
    const pid_t check = GetParam().killed ? first_child(passwd) : 0;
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
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    if (!GetParam().killed) {
        EXPECT_EQ(said.find("warning"), std::string::npos) << said;
        return;
    }
    ASSERT_GT(check, 0) << "the check ended before it was seen: " << said;
    EXPECT_NE(said.find(test::unchecked), std::string::npos) << said;
    EXPECT_EQ(test::warning_line(said), "") << said;
}

const CheckRun check_runs[] = {
    {"KilledWithChildSignalAtItsDefault", SIG_DFL, "123456", true},
    {"KilledWithChildSignalIgnored", SIG_IGN, "123456", true},
    {"StrongWithChildSignalIgnored", SIG_IGN, "gravel-oyster-mantle-quorum-ribbon", false},
};

INSTANTIATE_TEST_SUITE_P(Strength, CheckUnderAParent, testing::ValuesIn(check_runs),
                         [](const auto& info) { return std::string(info.param.name); });

// Under a limit on open files the check's own process may fail where
// pwprompt-passwd did not (it cannot open /dev/null for the libraries'
// words): at every limit, a weak password is either named, or said not to
// have been checked, or not set at all; never set in silence.
TEST(Strength, AWeakPasswordIsNeverSetInSilenceUnderALimitOnOpenFiles) {
    if (!test::limits_can_be_tried) {
        GTEST_SKIP() << "built with AddressSanitizer, under which no program starts within a limit";
    }
    const test::Tree tree;
    bool check_failed = false;
    // Upwards from the standard streams, to the first limit under which
    // the check runs whole; open files inherited from the run move it.
    for (int files = 3; files < 1024; ++files) {
        SCOPED_TRACE("ulimit -n " + std::to_string(files));
        test::Command command{{tree.passwd.string(), "--stdin"}, "123456\n", tree.own_setting()};
        command.limits = {"-n", std::to_string(files)};
        const auto result = test::run(command);
        if (result.exit_code != 0) {
            continue;
        }
        const bool unchecked = result.err.find(test::unchecked) != std::string::npos;
        const bool named = !test::warning_line(result.err).empty();
        check_failed = check_failed || unchecked;
        EXPECT_TRUE(unchecked || named) << result.err;
        if (named || !unchecked) {
            break;
        }
    }
    EXPECT_TRUE(check_failed) << "no limit made the check alone fail, so that case was not seen";
}

}  // namespace
