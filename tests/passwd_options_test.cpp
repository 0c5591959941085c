// pwprompt-passwd's arguments as it reads them, and the help that names
// every option; the programs' answers to them are tested in passwd_test.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passwd_options.hpp"

namespace {

using pwprompt::Action;

struct Arguments {
    const char* name;
    std::vector<const char*> words;
    Action action;
    const char* user = "";
};

void PrintTo(const Arguments& value, std::ostream* out) { *out << value.name; }

const Arguments rows[] = {
    {"None", {}, Action::ask},
    {"Stdin", {"--stdin"}, Action::from_stdin},
    {"StdinTwice", {"--stdin", "--stdin"}, Action::from_stdin},
    {"Check", {"--check"}, Action::check},
    {"Failures", {"--failures"}, Action::list_failures},
    {"FailuresOfOne", {"--failures", "alice"}, Action::list_failures, "alice"},
    {"FailuresOfAnId", {"--failures", "1000"}, Action::list_failures, "1000"},
    {"Reset", {"--reset-failures", "alice"}, Action::reset_failures, "alice"},
    {"ResetAnId", {"--reset-failures", "#1000"}, Action::reset_failures, "#1000"},
    {"ResetEveryUser", {"--reset-failures", "--all"}, Action::reset_every_user},
    {"ResetWithoutUser", {"--reset-failures"}, Action::no_user},
    {"ResetWithoutUserBeforeStdin", {"--reset-failures", "--stdin"}, Action::unknown},
    {"Help", {"--help"}, Action::help},
    {"Version", {"--version"}, Action::version},
    // --help and --version act as the first of them comes.
    {"FirstOfVersionAndHelpActs", {"--version", "--help"}, Action::version},
    {"HelpAfterAWord", {"583104", "--help"}, Action::help},
    {"HelpAfterAResetWithoutUser", {"--reset-failures", "--help"}, Action::help},
    {"UnknownOptionBeforeHelp", {"--bogus", "--help"}, Action::unknown},
    {"HelpBeforeAnUnknownOption", {"--help", "--bogus"}, Action::help},
    // Refused: words no option takes, options cut short or with a tail,
    // and options that ask for different things.
    {"AWord", {"583104"}, Action::unknown},
    {"StdinWithAWord", {"--stdin", "583104"}, Action::unknown},
    {"FailuresWithTwoWords", {"--failures", "alice", "bob"}, Action::unknown},
    {"AllWithoutReset", {"--all"}, Action::unknown},
    {"FailuresOfAll", {"--failures", "--all"}, Action::unknown},
    {"ResetEveryUserAndOne", {"--reset-failures", "--all", "alice"}, Action::unknown},
    {"FailuresOfAnEmptyName", {"--failures", ""}, Action::unknown},
    {"FailuresTwice", {"--failures", "--failures"}, Action::unknown},
    {"FailuresAndStdin", {"--failures", "--stdin"}, Action::unknown},
    {"CheckAndStdin", {"--stdin", "--check"}, Action::unknown},
    {"StdinAndReset", {"--stdin", "--reset-failures", "alice"}, Action::unknown},
    {"FailuresAndReset", {"--failures", "--reset-failures", "alice"}, Action::unknown},
    {"OptionWithATail", {"--stdin=yes"}, Action::unknown},
    {"FailuresWithATail", {"--failures=alice"}, Action::unknown},
    {"OptionCutShort", {"--fail"}, Action::unknown},
    {"Dash", {"--stdin", "-"}, Action::unknown},
    {"DoubleDash", {"--", "--stdin"}, Action::unknown},
    {"EmptyArgument", {"--stdin", ""}, Action::unknown},
};

class Read : public testing::TestWithParam<Arguments> {};

TEST_P(Read, AsTheOptionsSay) {
    std::vector<const char*> argv{"pwprompt-passwd"};
    argv.insert(argv.end(), GetParam().words.begin(), GetParam().words.end());
    const auto request = pwprompt::request_from(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(request.action, GetParam().action);
    EXPECT_EQ(request.user, GetParam().action == Action::unknown ? "" : GetParam().user);
}

INSTANTIATE_TEST_SUITE_P(Options, Read, testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

// Every option the program takes is in the help and in the refusal of an
// unknown one, and the help names the setting given.
TEST(Help, NamesEveryOptionAndTheSetting) {
    const std::string help = pwprompt::usage("/some/where/password.hash");
    const std::string refusal = pwprompt::unknown_argument_text;
    for (const char* option : {"--stdin", "--check", "--failures [USER]", "--reset-failures USER", "--help", "--version"}) {
        EXPECT_NE(help.find(std::string("      ") + option + (option[2] == 'f' || option[2] == 'r' ? "\n" : " ")),
                  std::string::npos)
            << option;
        EXPECT_NE(refusal.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(help.rfind("Usage: pwprompt-passwd [OPTION]...\n", 0), 0u);
    // Who may see and clear the records, as it is: root; a member of the
    // records' group sees only their own.
    EXPECT_NE(help.find("      --reset-failures --all\n"), std::string::npos) << help;
    EXPECT_NE(help.find("is judged if slowed; root only (a member of the records'\n"
                        "                 group sees only their own; anyone else is refused)\n"),
              std::string::npos)
        << help;
    EXPECT_EQ(help.find("others their own"), std::string::npos) << help;
    EXPECT_NE(help.find("This run would write: /some/where/password.hash\n"), std::string::npos) << help;
    for (std::size_t start = 0, end = 0; start < help.size(); start = end + 1) {
        end = help.find('\n', start);
        EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
    }
}

}  // namespace
