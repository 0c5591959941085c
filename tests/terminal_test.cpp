// On a terminal: the typed password never shows, and the terminal is given
// back as it was found, whichever way the program ends.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "process.hpp"
#include "pty.hpp"

namespace {

struct Dialogue {
    test::TempDir dir;
    std::filesystem::path setting = dir.write("password.hash", test::cheap_hash("583104") + "\n");
    test::Command command{{PWPROMPT_BIN}, "", test::setting_at(setting.string())};
};

void expect_restored(test::Pty& pty) {
    EXPECT_TRUE(test::same_mode(pty.mode(), pty.mode_at_start()));
}

TEST(Terminal, TypingIsHiddenAndTheLineEndShown) {
    for (const char* answer : {"583104", "583105"}) {
        const Dialogue dialogue;
        test::Pty pty(dialogue.command);
        pty.read_until("Please enter your pwd >> ");
        ASSERT_TRUE(pty.wait_for_mode(test::echo_off));
        pty.type(std::string(answer) + "\r");
        pty.read_until("Press any key to continue . . . ");
        ASSERT_TRUE(pty.wait_for_mode(test::single_keys));
        pty.type("x");
        pty.read_to_end();
        const std::string result = answer == std::string("583104") ? "successful!" : "failed!";
        EXPECT_EQ(pty.screen(),
                  "Please enter your pwd >> \r\n" + result + "\r\nPress any key to continue . . . \r\n");
        const int status = pty.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        expect_restored(pty);
    }
}

struct Interruption {
    const char* name;
    int signal;
    const char* keys;  // typed at the terminal; sent with kill() when empty
};

void PrintTo(const Interruption& value, std::ostream* out) { *out << value.name; }

class Interrupted : public testing::TestWithParam<Interruption> {};

// The terminal comes back, then the program ends by the very signal.
TEST_P(Interrupted, RestoresTheTerminalAndEndsByTheSignal) {
    const Dialogue dialogue;
    test::Pty pty(dialogue.command);
    pty.read_until("Please enter your pwd >> ");
    ASSERT_TRUE(pty.wait_for_mode(test::echo_off));
    pty.type("5831");
    if (*GetParam().keys != '\0') {
        pty.type(GetParam().keys);
    } else {
        kill(pty.pid(), GetParam().signal);
    }
    const int status = pty.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam().signal) << status;
    expect_restored(pty);
    pty.read_to_end();
    EXPECT_EQ(pty.screen().find("5831"), std::string::npos);
}

const Interruption interruptions[] = {
    {"CtrlC", SIGINT, "\x03"},
    {"CtrlBackslash", SIGQUIT, "\x1c"},
    {"Term", SIGTERM, ""},
    {"Hangup", SIGHUP, ""},
};

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, testing::ValuesIn(interruptions),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl-Z gives the shell its terminal back as it was; fg goes on with the
// same dialogue, still hidden.
TEST(Terminal, StopsOnCtrlZAndGoesOnAfterFg) {
    const Dialogue dialogue;
    test::Command shell{{"bash", "--norc", "--noprofile", "--noediting", "-i"},
                        "",
                        {{"PWPROMPT_HASH_FILE", dialogue.setting.string()}, {"PS1", "shell> "}, {"HISTFILE", ""}}};
    test::Pty pty(shell);
    pty.read_until("shell> ");
    pty.type(std::string(PWPROMPT_BIN) + "\r");
    pty.read_until("Please enter your pwd >> ");
    ASSERT_TRUE(pty.wait_for_mode(test::echo_off));
    pty.type("\x1a");
    pty.read_until("Stopped");
    pty.read_until("shell> ");
    EXPECT_TRUE(test::same_mode(pty.mode(), pty.mode_at_start()));

    pty.type("fg\r");
    ASSERT_TRUE(pty.wait_for_mode(test::echo_off));
    const std::size_t after_fg = pty.screen().size();
    pty.type("583104\r");
    pty.read_until("successful!");
    pty.read_until("Press any key to continue . . . ");
    ASSERT_TRUE(pty.wait_for_mode(test::single_keys));
    pty.type("x");
    pty.read_until("shell> ");
    EXPECT_EQ(pty.screen().find("583104", after_fg), std::string::npos);
    EXPECT_TRUE(test::same_mode(pty.mode(), pty.mode_at_start()));
    pty.type("exit\r");
    pty.read_to_end();
}

TEST(Pause, OnATerminalTakesOneKeyUnechoedWithoutEnter) {
    test::Pty pty(test::Command{{PWPROMPT_PAUSE_BIN}});
    pty.read_until("Press any key to continue . . . ");
    ASSERT_TRUE(pty.wait_for_mode(test::single_keys));
    pty.type("q");
    pty.read_to_end();
    EXPECT_EQ(pty.screen(), "Press any key to continue . . . \r\n");
    const int status = pty.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    expect_restored(pty);
}

TEST(Pause, GivesTheTerminalBackWhenKilled) {
    test::Pty pty(test::Command{{PWPROMPT_PAUSE_BIN}});
    pty.read_until("Press any key to continue . . . ");
    ASSERT_TRUE(pty.wait_for_mode(test::single_keys));
    kill(pty.pid(), SIGTERM);
    const int status = pty.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    expect_restored(pty);
}

}  // namespace
