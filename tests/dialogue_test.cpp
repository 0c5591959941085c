// The dialogue as the person at the keyboard meets it, through pipes. These
// cases also run against the Windows build (see target.hpp).

#include <gtest/gtest.h>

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
