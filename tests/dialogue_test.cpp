// The dialogue as the person at the keyboard meets it, through pipes. These
// cases also run against the Windows build (see target.hpp).

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "process.hpp"
#include "pty.hpp"
#include "target.hpp"

namespace {

using namespace std::string_literals;

const std::string prompt = "Please enter your pwd >> ";

// Runs the target with the setting in a file of its own.
test::Result dialogue(const std::string& setting, const std::string& input, const test::TempDir& dir) {
    const auto file = dir.write("password.hash", setting);
    test::Command command{test::target().argv, input, test::setting_at(test::target().path(file))};
    return test::run(command);
}

// Standard output holds the prompt and one result line; after that only
// what the pause command prints, which on Windows is the interpreter's own.
void expect_judged(const test::Result& result, bool accepted) {
    const std::string head = prompt + (accepted ? "successful!" : "failed!") + test::target().line_end();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    ASSERT_EQ(result.out.substr(0, head.size()), head);
    const std::string rest = result.out.substr(head.size());
    if (test::target().windows) {
        EXPECT_EQ(rest.find("successful!"), std::string::npos);
        EXPECT_EQ(rest.find("failed!"), std::string::npos);
        EXPECT_EQ(rest.find(prompt), std::string::npos);
    } else {
        EXPECT_EQ(rest, "Press any key to continue . . . \n");
        EXPECT_EQ(result.err, "");
    }
}

struct Case {
    const char* name;
    std::string password;
    std::string input;
    bool accepted;
};

void PrintTo(const Case& value, std::ostream* out) { *out << value.name; }

const std::string long_password(1024, 'k');

const Case cases[] = {
    {"Exact", "583104", "583104\n", true},
    {"ExactAtEndOfInput", "583104", "583104", true},
    {"AfterBlanksTabsAndEmptyLines", "583104", " \t \n\n\t583104\n", true},
    {"AfterEveryWhiteSpaceByte", "583104", "\v\f\r \t\n583104\r\n", true},
    {"FirstWordOfTheLineOnly", "583104", "583104 and more text\n", true},
    {"WordEndsAtTab", "583104", "583104\tnext", true},
    {"ExtraCharacterAttached", "583104", "5831045\n", false},
    {"Prefix", "583104", "58310\n", false},
    {"OneCharacterDiffers", "583104", "583105\n", false},
    {"LaterWordDoesNotCount", "583104", "000000 583104\n", false},
    {"NonAsciiAttached", "583104", "583104\xc3\xa9\n", false},
    {"NonBreakingSpaceIsNoWhiteSpace", "583104", "\xa0" "583104\n", false},
    {"NulInsideWord", "583104", "583\0" "104\n"s, false},
    {"NulAfterWord", "583104", "583104\0\n"s, false},
    {"EndOfInputAtOnce", "583104", "", false},
    {"OnlyWhiteSpace", "583104", " \t\n\r\n\v\f", false},
    {"CaseIsNotFolded", "Secret", "secret\n", false},
    {"NonAsciiPassword", "p\xc3\xa4ss\xe2\x82\xac\xff", "p\xc3\xa4ss\xe2\x82\xac\xff\n", true},
    {"PasswordWithNul", "a\0b"s, "a\0b\n"s, true},
    {"LongestPassword", long_password, long_password + "\n", true},
    {"OneByteTooLong", long_password, long_password + "k\n", false},
    {"VeryLongWord", "583104", std::string(1 << 20, '5') + "\n", false},
};

class Dialogue : public testing::TestWithParam<Case> {};

TEST_P(Dialogue, JudgesTheFirstWord) {
    const test::TempDir dir;
    expect_judged(dialogue(test::cheap_hash(GetParam().password) + "\n", GetParam().input, dir), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Cases, Dialogue, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Setting, DeliveredOneInTheProgramsOwnTree) {
    if (*PWPROMPT_SETTING_FIXED != '\0') {
        GTEST_SKIP() << "this build reads " PWPROMPT_SETTING_FIXED "; the install test checks that";
    }
    test::Command command{test::target().argv, "583104\n", test::setting_at("")};
    expect_judged(test::run(command), true);
    command.input = "583105\n";
    expect_judged(test::run(command), false);
}

TEST(Setting, LineEndIsOptionalAndMayBeCrLf) {
    const std::string hash = test::cheap_hash("583104");
    for (const std::string& setting : {hash, hash + "\r\n"}) {
        const test::TempDir dir;
        expect_judged(dialogue(setting, "583104\n", dir), true);
    }
}

// The password command of the same build writes what the dialogue reads.
TEST(Setting, PasswordCommandSetsWhatTheDialogueAccepts) {
    const test::TempDir dir;
    const auto file = dir.write("password.hash", test::cheap_hash("583104") + "\n");
    const test::Command::Environment environment = test::setting_at(test::target().path(file));
    std::vector<std::string> passwd = test::target().passwd_argv;
    passwd.emplace_back("--stdin");
    const test::Result set = test::run(test::Command{passwd, "n3w-Pass\n", environment});
    ASSERT_EQ(set.exit_code, 0) << set.err;
    expect_judged(test::run(test::Command{test::target().argv, "n3w-Pass\n", environment}), true);
    expect_judged(test::run(test::Command{test::target().argv, "583104\n", environment}), false);
}

// On a terminal, or a console that Wine shows on one, the typed word never
// appears on the screen and the result still does.
TEST(Console, TypedWordIsNotShown) {
    const test::TempDir dir;
    const auto file = dir.write("password.hash", test::cheap_hash("583104") + "\n");
    test::Pty pty(test::Command{test::target().argv, "", test::setting_at(test::target().path(file))});
    pty.read_until(prompt);
    // Natively the program's own mode; under Wine, its console taking the
    // terminal over.
    ASSERT_TRUE(pty.wait_for_mode(test::echo_off));
    pty.type("583104\r");
    pty.read_until("successful!");
    pty.read_until("Press any key to continue");
    pty.type("x");
    pty.read_to_end();
    EXPECT_EQ(pty.text().find("583104"), std::string::npos) << pty.screen();
}

struct Broken {
    const char* name;
    std::string setting;  // file content; "<none>" for no file, "<dir>" for a folder
    const char* reason;
};

void PrintTo(const Broken& value, std::ostream* out) { *out << value.name; }

const Broken broken_settings[] = {
    {"Missing", "<none>", nullptr},
    {"Folder", "<dir>", "is a directory"},
    {"Empty", "", "is empty"},
    {"OnlyLineEnd", "\n", "is empty"},
    {"TwoLines", "<hash>\n<hash>\n", "holds more than one line"},
    {"FarTooLong", "$argon2id$" + std::string(100000, 'a'), "is too long to be a password hash"},
    {"PasswordInTheClear", "583104\n", "is not an Argon2id password hash"},
    {"EmptyPasswordInTheClear", " \n", "is not an Argon2id password hash"},
    {"OtherAlgorithm", "$argon2i$v=19$m=4096,t=3,p=1$c29tZXNhbHQ$iWh06vD8Fy27wf9npn6FXWiCX4K6pW6Ue1Bnzz07Z8A\n",
     "is not an Argon2id password hash"},
    {"Truncated", "<hash-cut>\n", "is not an Argon2id password hash"},
    {"NulInside", "<hash>\0\n"s, "is not an Argon2id password hash"},
};

class BrokenSetting : public testing::TestWithParam<Broken> {};

// Fails closed before any prompt: one line on standard error, status 1.
TEST_P(BrokenSetting, StopsBeforeThePrompt) {
    const test::TempDir dir;
    const auto file = dir.path() / "password.hash";
    std::string setting = GetParam().setting;
    const std::string hash = test::cheap_hash("583104");
    for (auto [mark, value] : {std::pair{"<hash>"s, hash}, {"<hash-cut>"s, hash.substr(0, hash.rfind('$'))}}) {
        for (auto at = setting.find(mark); at != std::string::npos; at = setting.find(mark)) {
            setting.replace(at, mark.size(), value);
        }
    }
    if (setting == "<dir>") {
        std::filesystem::create_directory(file);
    } else if (setting != "<none>") {
        dir.write("password.hash", setting);
    }
    test::Command command{test::target().argv, "583104\n", test::setting_at(test::target().path(file))};
    const test::Result result = test::run(command);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    const std::string head = "pwprompt: " + test::target().path(file) + ": ";
    ASSERT_EQ(result.err.substr(0, head.size()), head);
    const std::string line_end = test::target().line_end();
    ASSERT_GE(result.err.size(), head.size() + line_end.size());
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line only";
    if (GetParam().reason != nullptr) {
        EXPECT_EQ(result.err, head + GetParam().reason + line_end);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenSetting, testing::ValuesIn(broken_settings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Typing on a console, with letters from beyond ASCII. The terminal sends
// UTF-8; a Windows console under Wine takes it in as characters and keeps
// its own default code page, which holds few of them. Whichever way a
// password is set, the same letters typed or piped must match it, and a
// word that the code page would have read alike must not.
namespace {

struct Spelling {
    const char* name;
    std::string password;
    std::string look_alike;  // what the console's code page would make of it
};

void PrintTo(const Spelling& value, std::ostream* out) { *out << value.name; }

const Spelling spellings[] = {
    {"InTheCodePage", "p\xc3\xa4sswort", "passwort"},
    {"BestFitInTheCodePage", "s\xc3\xb8ren", "soren"},
    {"OutsideTheCodePage", "\xe5\xaf\x86\xe7\xa0\x81", "\xe6\x97\xa5\xe6\x9c\xac"},
    {"OutsideTheCodePageAsTyped", "\xe5\xaf\x86\xe7\xa0\x81", "??"},
    {"BeyondUtf16sFirstPlane", "\xf0\x9d\x84\x9e-clef", "?-clef"},
    // The console is read 255 UTF-16 units at a time: a pair, or the line
    // end, cut by the end of one read.
    {"PairAcrossReads", std::string(254, 'a') + "\xf0\x9d\x84\x9e", std::string(254, 'a') + "?"},
    {"LineEndAcrossReads", std::string(253, 'a') + "\xc3\xa9", std::string(253, 'a') + "e"},
};

// The terminal's own encoding; the console's code page is left at Wine's default.
test::Command::Environment on_utf8_terminal(const std::filesystem::path& setting) {
    auto environment = test::setting_at(test::target().path(setting));
    environment.emplace_back("LANG", "C.UTF-8");
    return environment;
}

// Types the word at the prompt and returns the result line's word.
std::string typed(const std::string& word, const std::filesystem::path& setting) {
    test::Pty pty(test::Command{test::target().argv, "", on_utf8_terminal(setting)});
    pty.read_until(prompt);
    EXPECT_TRUE(pty.wait_for_mode(test::echo_off));
    pty.type(word + "\r");
    pty.read_until("Press any key to continue");
    pty.type("x");
    pty.read_to_end();
    const std::string text = pty.text();
    EXPECT_EQ(text.find(word), std::string::npos) << "typing shown: " << pty.screen();
    return text.find("successful!") != std::string::npos ? "successful!"
           : text.find("failed!") != std::string::npos   ? "failed!"
                                                          : pty.screen();
}

class ConsoleText : public testing::TestWithParam<Spelling> {};

TEST_P(ConsoleText, SetByPipeMatchesTheSameTyping) {
    const test::TempDir dir;
    const auto setting = dir.write("password.hash", test::cheap_hash(GetParam().password) + "\n");
    EXPECT_EQ(typed(GetParam().password, setting), "successful!");
    EXPECT_EQ(typed(GetParam().look_alike, setting), "failed!");
}

TEST_P(ConsoleText, SetOnTheConsoleMatchesTheSamePiped) {
    const test::TempDir dir;
    const auto setting = dir.write("password.hash", test::cheap_hash("583104") + "\n");
    const auto environment = on_utf8_terminal(setting);
    {
        test::Pty pty(test::Command{test::target().passwd_argv, "", environment});
        for (const char* prompt_text : {"New password: ", "Retype new password: "}) {
            pty.read_until(prompt_text);
            ASSERT_TRUE(pty.wait_for_mode(test::echo_off));
            pty.type(GetParam().password + "\r");
        }
        pty.read_until("password changed");
        pty.read_to_end();
        const int status = pty.wait();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pty.screen();
    }
    const auto piped = [&](const std::string& word) {
        return test::run(test::Command{test::target().argv, word + "\n", environment});
    };
    expect_judged(piped(GetParam().password), true);
    expect_judged(piped(GetParam().look_alike), false);
    expect_judged(piped("583104"), false);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleText, testing::ValuesIn(spellings),
                         [](const auto& info) { return std::string(info.param.name); });

// The error line on the console shows a path's letters as they are, in the
// spelling of the platform.
TEST(ConsoleErrors, PathIsShownAsSpelled) {
    const test::TempDir dir;
    const auto folder = dir.path() / "J\xc3\xbcrgen M\xc3\xbcller \xe5\xaf\x86";
    std::filesystem::create_directory(folder);
    test::Pty pty(test::Command{test::target().argv, "", on_utf8_terminal(folder / "password.hash")});
    const std::string shown = test::target().windows ? "\\J\xc3\xbcrgen M\xc3\xbcller \xe5\xaf\x86\\password.hash: "
                                                      : "/J\xc3\xbcrgen M\xc3\xbcller \xe5\xaf\x86/password.hash: ";
    pty.read_until(shown);
    if (test::target().windows) {
        // Wine gives a program started from a terminal a console of its own,
        // as a double-click does: it waits for a key before its window goes.
        pty.read_until("Press any key to continue");
        pty.type("x");
    }
    pty.read_to_end();
    const int status = pty.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << pty.screen();
    EXPECT_EQ(pty.text().find(prompt), std::string::npos);
}

// Started by the command interpreter, which keeps the console open, the
// program ends at once on an error.
TEST(ConsoleErrors, NoWaitUnderTheInterpreter) {
    if (!test::target().windows) {
        GTEST_SKIP() << "the command interpreter's console is Windows'";
    }
    const test::TempDir dir;
    std::vector<std::string> argv = test::target().argv;
    argv.back() = test::target().path(argv.back());
    argv.insert(argv.end() - 1, {"cmd", "/c"});
    test::Pty pty(test::Command{argv, "", on_utf8_terminal(dir.path() / "password.hash")});
    pty.read_until("password.hash: ");
    pty.read_to_end();
    EXPECT_EQ(pty.text().find("Press any key"), std::string::npos) << pty.screen();
    const int status = pty.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << pty.screen();
}

}  // namespace
