// On a terminal: the typed password never shows, and the terminal is given
// back as it was found, whichever way the program ends.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "process.hpp"
#include "pty.hpp"
#include "texts.hpp"

namespace {

struct Dialogue {
    test::TempDir dir;
    std::filesystem::path setting = dir.write("password.hash", test::cheap_hash("583104") + "\n");
    test::Command command{{PWPROMPT_BIN}, "", test::setting_at(setting.string())};
};

// Signals pending for the process or its thread group, by number less one.
unsigned long long pending_signals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    unsigned long long pending = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            pending |= std::stoull(line.substr(7), nullptr, 16);
        }
    }
    return pending;
}

void expect_restored(test::Pty& pty) {
    EXPECT_TRUE(test::same_mode(pty.mode(), pty.mode_at_start()));
}

// Ctrl-D ends the answer without ending the line; the line ends all the
// same, as after Enter.
TEST(Terminal, TypingIsHiddenAndTheLineEndShown) {
    for (const std::string answer : {"583104\r", "583105\r", "583104\x04\x04", "\x04"}) {
        const Dialogue dialogue;
        test::Pty pty(dialogue.command);
        pty.read_until(test::text::prompt);
        ASSERT_TRUE(pty.wait_for_mode(test::echo_off));
        pty.type(answer);
        pty.read_until(test::text::pause);
        ASSERT_TRUE(pty.wait_for_mode(test::single_keys));
        pty.type("x");
        pty.read_to_end();
        EXPECT_EQ(pty.screen(), test::text::prompt + "\r\n" + test::text::result(answer.rfind("583104", 0) == 0) +
                                    "\r\n" + test::text::pause + "\r\n");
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

// A program waiting on the terminal, in the mode it set.
struct Waiting {
    const char* name;
    const char* program;
    std::string shown;
    bool (*ready)(const termios&);
    const char* typed;  // before the signal, and never to be shown
};

void PrintTo(const Interruption& value, std::ostream* out) { *out << value.name; }
void PrintTo(const Waiting& value, std::ostream* out) { *out << value.name; }

class Interrupted : public testing::TestWithParam<std::tuple<Interruption, Waiting>> {};

// The terminal comes back, then the program ends by the very signal.
TEST_P(Interrupted, RestoresTheTerminalAndEndsByTheSignal) {
    const auto& [interruption, waiting] = GetParam();
    if (interruption.signal == SIGPIPE && waiting.program != std::string(PWPROMPT_PAUSE_BIN)) {
        GTEST_SKIP() << "pwprompt and pwprompt-passwd ignore SIGPIPE from the start";
    }
    Dialogue dialogue;
    dialogue.command.argv = {waiting.program};
    test::Pty pty(dialogue.command);
    pty.read_until(waiting.shown);
    ASSERT_TRUE(pty.wait_for_mode(waiting.ready));
    pty.type(waiting.typed);
    if (*interruption.keys != '\0') {
        pty.type(interruption.keys);
    } else {
        // The terminal takes typed keys in on its own time: a signal sent at
        // once could restore the echo before it has seen them, and the echo
        // would then be the terminal's doing, not the program's.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(pty.pid(), interruption.signal);
    }
    const int status = pty.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == interruption.signal) << status;
    expect_restored(pty);
    pty.read_to_end();
    EXPECT_EQ(pty.screen().find("5831"), std::string::npos);
}

// Every signal whose default action ends the process.
const Interruption interruptions[] = {
    {"CtrlC", SIGINT, "\x03"},
    {"CtrlBackslash", SIGQUIT, "\x1c"},
    {"Term", SIGTERM, ""},
    {"Hangup", SIGHUP, ""},
    {"Interrupt", SIGINT, ""},
    {"Quit", SIGQUIT, ""},
    {"User1", SIGUSR1, ""},
    {"User2", SIGUSR2, ""},
    {"Alarm", SIGALRM, ""},
    {"VirtualAlarm", SIGVTALRM, ""},
    {"Profiling", SIGPROF, ""},
    {"SegmentationFault", SIGSEGV, ""},
    {"Abort", SIGABRT, ""},
    {"BusError", SIGBUS, ""},
    {"ArithmeticError", SIGFPE, ""},
    {"IllegalInstruction", SIGILL, ""},
    {"BadSystemCall", SIGSYS, ""},
    {"Trap", SIGTRAP, ""},
    {"CpuTimeLimit", SIGXCPU, ""},
    {"FileSizeLimit", SIGXFSZ, ""},
    {"PowerFailure", SIGPWR, ""},
    {"StackFault", SIGSTKFLT, ""},
    {"InputOutput", SIGIO, ""},
    {"BrokenPipe", SIGPIPE, ""},
    {"FirstRealTime", SIGRTMIN, ""},
    {"LastRealTime", SIGRTMAX, ""},
};

const Waiting waitings[] = {
    {"AtThePrompt", PWPROMPT_BIN, test::text::prompt, test::echo_off, "5831"},
    {"AtTheNewPassword", PWPROMPT_PASSWD_BIN, test::text::new_password, test::echo_off, "5831"},
    {"InThePause", PWPROMPT_PAUSE_BIN, test::text::pause, test::single_keys, ""},
};

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, testing::Combine(testing::ValuesIn(interruptions), testing::ValuesIn(waitings)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A SIGCONT hard on the heels of an ending signal finds the terminal
// restored and must not hide the typing again before the process ends.
TEST(Terminal, ContinueRightAfterAnEndingSignalLeavesTheTypingShown) {
    for (int run = 0; run < 100; ++run) {
        const Dialogue dialogue;
        test::Pty pty(dialogue.command);
        pty.read_until(test::text::prompt);
        ASSERT_TRUE(pty.wait_for_mode(test::echo_off));
        kill(pty.pid(), SIGINT);
        // From at once to 200 µs later, to meet the ending handler anywhere in its course.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(run * 2);
        while (std::chrono::steady_clock::now() < until) {
        }
        kill(pty.pid(), SIGCONT);
        const int status = pty.wait();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "run " << run << ": " << status;
        ASSERT_TRUE(test::same_mode(pty.mode(), pty.mode_at_start())) << "run " << run;
    }
}

// A SIGCONT that ends no stop changes nothing: the half typed stays.
TEST(Terminal, ContinueWithoutAStopKeepsWhatWasTyped) {
    const Dialogue dialogue;
    test::Pty pty(dialogue.command);
    pty.read_until(test::text::prompt);
    ASSERT_TRUE(pty.wait_for_mode(test::echo_off));
    pty.type("583");
    // The terminal has the keys before the signal comes, and the handler has
    // run before more come.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pty.pid(), SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pty.type("104\r");
    pty.read_until(test::text::pause);
    EXPECT_NE(pty.screen().find("\r\n" + test::text::right), std::string::npos) << pty.screen();
    pty.type("x");
    pty.read_to_end();
    EXPECT_EQ(pty.screen().find("583"), std::string::npos);
    expect_restored(pty);
}

// Ctrl-Z gives the shell its terminal back as it was; fg goes on with the
// same dialogue, still hidden. The shell keeps no history, and its home is
// the test's own folder, so that nothing of the run is left in a user's.
TEST(Terminal, StopsOnCtrlZAndGoesOnAfterFg) {
    const Dialogue dialogue;
    test::Command shell{{"bash", "--norc", "--noprofile", "--noediting", "-i"},
                        "",
                        {{"PWPROMPT_HASH_FILE", dialogue.setting.string()},
                         {"PS1", "shell> "},
                         {"HISTFILE", ""},
                         {"HOME", dialogue.dir.path().string()}}};
    test::Pty pty(shell);
    pty.read_until("shell> ");
    pty.type(std::string(PWPROMPT_BIN) + "\r");
    pty.read_until(test::text::prompt);
    ASSERT_TRUE(pty.wait_for_mode(test::echo_off));
    pty.type("\x1a");
    pty.read_until("Stopped");
    pty.read_until("shell> ");
    EXPECT_TRUE(test::same_mode(pty.mode(), pty.mode_at_start()));

    pty.type("fg\r");
    ASSERT_TRUE(pty.wait_for_mode(test::echo_off));
    const std::size_t after_fg = pty.screen().size();
    pty.type("583104\r");
    pty.read_until(test::text::right);
    pty.read_until(test::text::pause);
    ASSERT_TRUE(pty.wait_for_mode(test::single_keys));
    pty.type("x");
    pty.read_until("shell> ");
    EXPECT_EQ(pty.screen().find("583104", after_fg), std::string::npos);
    EXPECT_TRUE(test::same_mode(pty.mode(), pty.mode_at_start()));
    pty.type("exit\r");
    pty.read_to_end();
}

// A stop that cannot be caught leaves the terminal as it was set; whoever
// turns echo on meanwhile, as a shell does, must not make the typing show
// once the process is continued.
TEST(Terminal, EchoTurnedOnDuringAnUncaughtStopIsTurnedOffOnContinue) {
    const Dialogue dialogue;
    test::Pty pty(dialogue.command);
    pty.read_until(test::text::prompt);
    ASSERT_TRUE(pty.wait_for_mode(test::echo_off));
    ASSERT_EQ(kill(pty.pid(), SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pty.pid(), &status, WUNTRACED), pty.pid());
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    termios shown = pty.mode();
    shown.c_lflag |= ECHO;
    pty.set_mode(shown);
    ASSERT_EQ(kill(pty.pid(), SIGCONT), 0);
    ASSERT_TRUE(pty.wait_for_mode(test::echo_off)) << "echo left on after SIGCONT";
    pty.type("583104\r");
    pty.read_until(test::text::pause);
    EXPECT_NE(pty.screen().find("\r\n" + test::text::right), std::string::npos) << pty.screen();
    pty.type("x");
    pty.read_to_end();
    EXPECT_EQ(pty.screen().find("5831"), std::string::npos) << pty.screen();
    status = pty.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expect_restored(pty);
}

TEST(Pause, OnATerminalTakesOneKeyUnechoedWithoutEnter) {
    test::Pty pty(test::Command{{PWPROMPT_PAUSE_BIN}});
    pty.read_until(test::text::pause);
    ASSERT_TRUE(pty.wait_for_mode(test::single_keys));
    pty.type("q");
    pty.read_to_end();
    EXPECT_EQ(pty.screen(), test::text::pause + "\r\n");
    const int status = pty.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    expect_restored(pty);
}

// Keys typed ahead with the one that ends the pause are not left for the
// shell to run as a command.
TEST(Pause, DiscardsTheKeysTypedAhead) {
    test::Pty pty(test::Command{
        {"sh", "-c", "\"$0\"; stty -icanon -echo min 0 time 5; echo \"[$(dd bs=64 count=1 2>/dev/null)]\"",
         PWPROMPT_PAUSE_BIN}});
    pty.read_until(test::text::pause);
    ASSERT_TRUE(pty.wait_for_mode(test::single_keys));
    pty.type("qrm typed-ahead\r");
    pty.read_to_end();
    EXPECT_EQ(pty.text().find("typed-ahead"), std::string::npos) << pty.screen();
    EXPECT_NE(pty.text().find("[]"), std::string::npos) << pty.screen();
}

// A hangup that whoever started pwprompt ignores, as nohup does, is ignored
// by pwprompt too: the dialogue goes on, with the typing still hidden.
TEST(Terminal, HangupIgnoredByTheParentStaysIgnored) {
    const Dialogue dialogue;
    test::Command command = dialogue.command;
    command.argv = {"sh", "-c", "trap '' HUP; exec \"$0\"", PWPROMPT_BIN};
    test::Pty pty(command);
    pty.read_until(test::text::prompt);
    ASSERT_TRUE(pty.wait_for_mode(test::echo_off));
    ASSERT_EQ(kill(pty.pid(), SIGHUP), 0);
    // Pending until a handler takes it; an ignored one is never pending.
    while (pending_signals(pty.pid()) & (1u << (SIGHUP - 1))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(test::echo_off(pty.mode()));
    pty.type("583104\r");
    pty.read_until(test::text::right);
    EXPECT_EQ(pty.text().find("583104"), std::string::npos) << pty.screen();
    pty.read_until(test::text::pause);
    ASSERT_TRUE(pty.wait_for_mode(test::single_keys));
    pty.type("x");
    pty.read_to_end();
    const int status = pty.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expect_restored(pty);
}

TEST(Pause, GivesTheTerminalBackWhenKilled) {
    test::Pty pty(test::Command{{PWPROMPT_PAUSE_BIN}});
    pty.read_until(test::text::pause);
    ASSERT_TRUE(pty.wait_for_mode(test::single_keys));
    kill(pty.pid(), SIGTERM);
    const int status = pty.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    expect_restored(pty);
}

}  // namespace

namespace {

// What a program shows and waits for, then the keys typed at it.
struct Step {
    std::string shown;
    bool (*ready)(const termios&);
    const char* keys;
};

struct Asker {
    const char* name;
    const char* program;
    std::vector<Step> steps;
    std::string last_words;  // shown once it is done
};

const Asker askers[] = {
    {"Pwprompt",
     PWPROMPT_BIN,
     {{test::text::prompt, test::hidden_lines, "583104\r"}, {test::text::pause, test::single_keys_at_once, "x"}},
     test::text::right + "\r\n" + test::text::pause + "\r\n"},
    {"Passwd",
     PWPROMPT_PASSWD_BIN,
     {{test::text::new_password, test::hidden_lines, "583104\r"}, {test::text::retype, test::hidden_lines, "583104\r"}},
     test::text::changed},
    {"Pause", PWPROMPT_PAUSE_BIN, {{test::text::pause, test::single_keys_at_once, "583104"}}, "\r\n"},
};

struct Handed {
    const char* name;
    test::Handover handover;
    const char* enter = "\r";  // what the Enter key sends
};

// Modes that an earlier program may leave the terminal in, in which a read
// returns at once, or after two seconds, or the Enter key sends CR alone.
void non_canonical(termios& mode) {
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
}
void non_canonical_timed(termios& mode) {
    non_canonical(mode);
    mode.c_cc[VTIME] = 20;
}
void raw(termios& mode) { cfmakeraw(&mode); }
// Ctrl-J read as CR, which ends no line.
void newline_as_return(termios& mode) { mode.c_iflag |= INLCR; }

const Handed handovers[] = {
    {"Controlling", {true, false}},
    {"NotControlling", {false, false}},
    {"ControllingNonBlocking", {true, true}},
    {"NotControllingNonBlocking", {false, true}},
    {"NonCanonical", {true, false, false, non_canonical}},
    {"NonCanonicalTimed", {true, false, false, non_canonical_timed}},
    {"Raw", {true, false, false, raw}},
    {"NewlineAsReturnCtrlJ", {true, false, false, newline_as_return}, "\n"},
};

// Without the CRs that a terminal with output processing turned off leaves out.
std::string without_crs(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

void PrintTo(const Asker& value, std::ostream* out) { *out << value.name; }
void PrintTo(const Handed& value, std::ostream* out) { *out << value.name; }

class AnyTerminal : public testing::TestWithParam<std::tuple<Asker, Handed>> {};

// Whoever types at a terminal is typing to us, whether or not it is our
// controlling one: nothing typed shows, each program waits for its keys,
// and the terminal comes back as it was.
TEST_P(AnyTerminal, HidesTypingWaitsForItAndRestores) {
    const auto& [asker, handed] = GetParam();
    Dialogue dialogue;
    dialogue.command.argv = {asker.program};
    test::Pty pty(dialogue.command, handed.handover);
    for (const Step& step : asker.steps) {
        pty.read_until(step.shown);
        ASSERT_TRUE(pty.wait_for_mode(step.ready)) << "not ready for keys after: " << step.shown;
        std::string keys = step.keys;
        if (keys.back() == '\r') {
            keys.back() = *handed.enter;
            // In two parts, so that a program that does not wait for the
            // line end takes the first part alone.
            pty.type(keys.substr(0, 3));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            pty.type(keys.substr(3));
        } else {
            pty.type(keys);
        }
    }
    pty.read_to_end();
    EXPECT_NE(without_crs(pty.screen()).find(without_crs(asker.last_words)), std::string::npos) << pty.screen();
    EXPECT_EQ(pty.screen().find("5831"), std::string::npos) << pty.screen();
    const int status = pty.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expect_restored(pty);
}

INSTANTIATE_TEST_SUITE_P(Programs, AnyTerminal, testing::Combine(testing::ValuesIn(askers), testing::ValuesIn(handovers)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// A pipe left non-blocking, written to only a while after the start: the
// answer is waited for, not taken as the end of input.
TEST(NonBlockingPipe, TheAnswerIsWaitedFor) {
    const struct {
        std::vector<std::string> argv;
        std::string shown;
    } cases[] = {
        {{PWPROMPT_BIN}, test::text::prompt + test::text::right + "\n"},
        {{PWPROMPT_PASSWD_BIN, "--stdin"}, test::text::changed},
    };
    for (const auto& c : cases) {
        Dialogue dialogue;
        dialogue.command.argv = c.argv;
        dialogue.command.input = "583104\n";
        dialogue.command.nonblocking_input = true;
        dialogue.command.input_delay = std::chrono::milliseconds(300);
        const test::Result result = test::run(dialogue.command);
        EXPECT_NE(result.out.find(c.shown), std::string::npos) << c.argv[0] << "\n" << result.out << result.err;
        EXPECT_EQ(result.exit_code, 0) << c.argv[0];
    }
}

}  // namespace
