// pwprompt-passwd, in a copied install tree: the new password takes effect,
// and a refused or failed change leaves the old setting byte for byte.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "memory_scan.hpp"
#include "powers.hpp"
#include "process.hpp"
#include "pty.hpp"
#include "strengths.hpp"
#include "texts.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string old_hash = test::cheap_hash("583104");

struct Installed : testing::Test {
    test::Tree tree;
    void SetUp() override { test::write_setting(tree.setting, old_hash); }

    // pwprompt-passwd of the tree, writing the tree's own setting; in a
    // session of its own, so that the terminal of whoever runs the tests is
    // never asked.
    test::Command passwd(const std::string& input, std::vector<std::string> options = {"--stdin"}) const {
        std::vector<std::string> argv{"setsid", "-w", tree.passwd.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        return test::Command{argv, input, tree.own_setting()};
    }
    // The same on a terminal, which brings its own session.
    test::Command passwd_on_terminal(const std::string& input = "", std::vector<std::string> options = {}) const {
        test::Command command = passwd(input, std::move(options));
        command.argv.erase(command.argv.begin(), command.argv.begin() + 2);
        return command;
    }
    test::Result set_password(const std::string& input) const { return test::run(passwd(input)); }
    bool accepts(const std::string& word) const {
        const auto result = test::run(test::Command{{tree.pwprompt.string()}, word + "\n", tree.own_setting()});
        return result.out.find(test::text::right) != std::string::npos;
    }
    void expect_unchanged() const {
        EXPECT_EQ(test::read_file(tree.setting), old_hash + "\n");
        expect_no_leftovers();
    }
    void expect_no_leftovers() const {
        for (const auto& entry : fs::directory_iterator(tree.setting.parent_path())) {
            EXPECT_EQ(entry.path(), tree.setting) << "left behind";
        }
    }
};

TEST_F(Installed, NewPasswordFromAPipeReplacesTheOld) {
    const test::Result result = set_password("Vq7#Lz2Pw9-Tk\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(accepts("Vq7#Lz2Pw9-Tk"));
    EXPECT_FALSE(accepts("583104"));
    expect_no_leftovers();
    // Only the hash is stored, at the interactive limits.
    const std::string stored = test::read_file(tree.setting);
    EXPECT_EQ(stored.rfind("$argon2id$v=19$m=65536,t=2,p=1$", 0), 0u) << stored;
    EXPECT_EQ(stored.find("Vq7#Lz2Pw9-Tk"), std::string::npos);
}

TEST_F(Installed, WritesTheFileThatTheEnvironmentNames) {
    const fs::path other = tree.dir.path() / "other.hash";
    test::Command command = passwd("elsewhere\n");
    command.environment = test::setting_at(other.string());
    ASSERT_EQ(test::run(command).exit_code, 0);
    expect_unchanged();
    command = test::Command{{tree.pwprompt.string()}, "elsewhere\n", test::setting_at(other.string())};
    EXPECT_NE(test::run(command).out.find(test::text::right), std::string::npos);
}

struct Refusal {
    const char* name;
    std::string input;
    const char* message;
};

void PrintTo(const Refusal& value, std::ostream* out) { *out << value.name; }

constexpr const char* not_utf8 = "pwprompt-passwd: standard input is not UTF-8; convert the password to UTF-8 "
                                  "(iconv -t UTF-8), or type it on the terminal\n";

const Refusal refusals[] = {
    {"EndOfInput", "", "pwprompt-passwd: no password given: end of input\n"},
    {"Empty", "\n", "pwprompt-passwd: the password is empty\n"},
    {"Blank", "two words\n", "pwprompt-passwd: the password holds white space, which pwprompt cannot read\n"},
    {"Tab", "\tlead\n", "pwprompt-passwd: the password holds white space, which pwprompt cannot read\n"},
    {"CarriageReturn", "dos\r\n", "pwprompt-passwd: the password holds white space, which pwprompt cannot read\n"},
    {"VerticalTab", "a\vb\n", "pwprompt-passwd: the password holds white space, which pwprompt cannot read\n"},
    {"TooLong", std::string(1025, 'k') + "\n", "pwprompt-passwd: the password is longer than 1024 bytes\n"},
    {"FarTooLong", std::string(1 << 20, 'k'), "pwprompt-passwd: the password is longer than 1024 bytes\n"},
    // Letters in another encoding, as a pipe from a Latin-1 system brings them,
    // and the forms that strict UTF-8 rules out: overlong, a surrogate, past U+10FFFF.
    {"Latin1", "p\xe4ss\n", not_utf8},
    {"Overlong", "a\xc0\xaf" "b\n", not_utf8},
    {"Surrogate", "\xed\xa0\x80x\n", not_utf8},
    {"BeyondUnicode", "\xf4\x90\x80\x80\n", not_utf8},
    {"CutShort", "ab\xe5\xaf\n", not_utf8},
    {"OverlongOfThreeBytes", "\xe0\x9f\xbf\n", not_utf8},
    {"OverlongOfFourBytes", "\xf0\x8f\xbf\xbf\n", not_utf8},
    {"OverlongLeadC1", "\xc1\xbf\n", not_utf8},
    {"LeadBeyondF4", "\xf5\x80\x80\x80\n", not_utf8},
    {"LoneContinuationByte", "a\x80\n", not_utf8},
    {"LastByteNoContinuation", "\xe4\xb8\xc0\n", not_utf8},
    {"ThirdOfFourNoContinuation", "\xf0\x9f\x28\x80\n", not_utf8},
};

class Refused : public Installed, public testing::WithParamInterface<Refusal> {};

TEST_P(Refused, LeavesTheSettingAlone) {
    const test::Result result = set_password(GetParam().input);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, GetParam().message);
    EXPECT_EQ(result.out, "");
    expect_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Passwords, Refused, testing::ValuesIn(refusals),
                         [](const auto& info) { return std::string(info.param.name); });

struct Candidate {
    const char* name;
    std::string input;
    int status;
    const char* err;  // nullptr: the weak warning, one line
};

void PrintTo(const Candidate& value, std::ostream* out) { *out << value.name; }

// --check's outcomes, each its own status, as the package's dialogue
// tells them apart.
const Candidate candidates[] = {
    {"Strong", "Jt6@Xm3Bv8-Ls\n", 0, ""},
    {"Weak", "password1\n", 3, nullptr},
    {"Empty", "\n", 4, "pwprompt-passwd: the password is empty\n"},
    {"TooLong", std::string(1100, 'k') + "\n", 5, "pwprompt-passwd: the password is longer than 1024 bytes\n"},
    {"WhiteSpace", "two words\n", 6, "pwprompt-passwd: the password holds white space, which pwprompt cannot read\n"},
    {"NotUtf8", "p\xe4ss\n", 7, not_utf8},
    {"EndOfInput", "", 1, "pwprompt-passwd: no password given: end of input\n"},
};

class Checked : public Installed, public testing::WithParamInterface<Candidate> {};

// Judged as a new password would be, with nothing written: the setting
// named stays as it was, and one that is missing is not made.
TEST_P(Checked, EndsWithItsOwnStatusAndWritesNothing) {
    const Candidate& candidate = GetParam();
    const auto before = test::snapshot(tree.dir.path());
    for (const auto& named : {tree.setting, tree.setting.parent_path() / "absent.hash"}) {
        SCOPED_TRACE(named.string());
        test::Command command = passwd(candidate.input, {"--check"});
        command.environment = test::setting_at(named.string());
        const test::Result result = test::run(command);
        EXPECT_EQ(result.exit_code, candidate.status) << result.err;
        EXPECT_EQ(result.out, "");
        if (candidate.err != nullptr) {
            EXPECT_EQ(result.err, candidate.err);
        } else {
            EXPECT_EQ(result.err.rfind(test::weak_lead, 0), 0u) << result.err;
            EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
        }
        EXPECT_EQ(test::snapshot(tree.dir.path()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Candidates, Checked, testing::ValuesIn(candidates),
                         [](const auto& info) { return std::string(info.param.name); });

// Root judging a candidate, as the package's dialogue does, in a protected
// tree with a record of wrong answers: the records stay as they were.
TEST_F(Installed, CheckingAsRootKeepsTheRecords) {
    gid_t group = 0;
    const std::string cannot = test::protect(tree, "583104", group);
    if (!cannot.empty()) {
        GTEST_SKIP() << cannot;
    }
    const fs::path record = tree.state / "65534";
    test::write_setting(record, "5 1798000000000 nobody");
    ASSERT_EQ(chown(record.c_str(), 0, group), 0);
    ASSERT_EQ(chmod(record.c_str(), 0660), 0);
    const auto before = test::snapshot(tree.dir.path());
    const test::TempDir scratch;
    for (const auto& named : {tree.setting, scratch.path() / "judged"}) {
        test::Command command = passwd("Jt6@Xm3Bv8-Ls\n", {"--check"});
        command.environment = test::setting_at(named.string());
        const test::Result result = test::run(command);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(test::snapshot(tree.dir.path()), before);
        EXPECT_TRUE(fs::is_empty(scratch.path()));
    }
}

// The first and last code point of each length, and those around the
// surrogates: strict UTF-8 refuses none of them.
TEST_F(Installed, Utf8AtEveryEdgeIsTaken) {
    const std::string edges = "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf0\x90\x80\x80"
                              "\xf4\x8f\xbf\xbf\x7f";
    const test::Result result = set_password(edges + "\n");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(accepts(edges));
}

TEST_F(Installed, LongestPasswordIsTaken) {
    const std::string longest(1024, 'k');
    ASSERT_EQ(set_password(longest + "\n").exit_code, 0);
    EXPECT_TRUE(accepts(longest));
}

TEST_F(Installed, FailedWriteKeepsTheOldSetting) {
    // Strong, so that the failure is the first line.
    test::Command command = passwd("N3w-and-str0ng!\n");
    command.limits = {"-f", "0"};
    const test::Result result = test::run(command);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err.rfind("pwprompt-passwd: " + tree.setting.string() + ": File too large", 0), 0u)
        << result.err;
    expect_unchanged();
}

// libsodium's interactive limits need 64 MiB: without them, nobody is asked.
TEST_F(Installed, MemoryBeyondTheProcessLimitsIsRefusedBeforeAsking) {
    if (!test::limits_can_be_tried) {
        GTEST_SKIP() << "AddressSanitizer's shadow memory leaves no room under a memory limit";
    }
    // Below, and just above, what hashing needs: what the process maps
    // already leaves too little.
    for (const auto& [limit, kib] : {std::pair{"-v", "60000"}, {"-d", "60000"}, {"-v", "66560"}, {"-d", "65600"}}) {
        test::Command command = passwd("n3w\n");
        command.limits = {limit, kib};
        const test::Result result = test::run(command);
        EXPECT_EQ(result.exit_code, 1) << limit << " " << kib;
        EXPECT_EQ(result.err.rfind("pwprompt-passwd: hashing the password: needs 64 MiB; this process may use only ", 0),
                  0u)
            << limit << ": " << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
        expect_unchanged();
    }
}

TEST_F(Installed, MissingFolderIsReported) {
    const fs::path nowhere = tree.dir.path() / "no/such/folder/password.hash";
    test::Command command = passwd("n3w\n");
    command.environment = test::setting_at(nowhere.string());
    const test::Result result = test::run(command);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              "pwprompt-passwd: " + nowhere.string() + ": its folder cannot be written: No such file or directory\n");
}

// Write access of the group or others is taken away, and said so.
TEST_F(Installed, KeepsPermissionBitsButNeverWritableByOthers) {
    const std::pair<fs::perms, fs::perms> cases[] = {
        {fs::perms(0600), fs::perms(0600)},
        {fs::perms(0640), fs::perms(0640)},
        {fs::perms(0666), fs::perms(0644)},
        {fs::perms(0660), fs::perms(0640)},
        {fs::perms(0602), fs::perms(0600)},
    };
    for (const auto& [before, after] : cases) {
        fs::permissions(tree.setting, before);
        const test::Result result = set_password("Rk4%Hn8Wc2-Zq\n");
        ASSERT_EQ(result.exit_code, 0);
        EXPECT_EQ(fs::status(tree.setting).permissions(), after);
        EXPECT_EQ(result.err, before == after ? "" : "pwprompt-passwd: " + tree.setting.string() +
                                                          ": its group or others could write it; they no longer can\n");
    }
    fs::remove(tree.setting);
    ASSERT_EQ(set_password("Rk4%Hn8Wc2-Zq\n").exit_code, 0);
    EXPECT_EQ(fs::status(tree.setting).permissions(), fs::perms(0644));
}

// An access list that lets another user write the setting goes with the
// old file, and so does one the folder would hand down to the new file.
TEST_F(Installed, AccessListsAreNotKept) {
    const struct {
        std::string command;  // setfacl's arguments, before the path
        fs::path path;
        std::string told;
    } cases[] = {
        {"-m u:nobody:rw", tree.setting,
         "pwprompt-passwd: " + tree.setting.string() + ": user nobody may write it through an access list; they no "
                                                       "longer can\n"},
        {"-d -m u:nobody:rw", tree.setting.parent_path(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        if (std::system(("setfacl " + c.command + " " + c.path.string() + " 2>/dev/null").c_str()) != 0) {
            GTEST_SKIP() << "needs setfacl and a file system with access lists";
        }
        const test::Result result = set_password("Rk4%Hn8Wc2-Zq\n");
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, c.told);
        EXPECT_LT(lgetxattr(tree.setting.c_str(), "system.posix_acl_access", nullptr, 0), 0);
        EXPECT_EQ(errno, ENODATA);
        EXPECT_EQ(fs::status(tree.setting).permissions(), fs::perms(0644));
        EXPECT_TRUE(accepts("Rk4%Hn8Wc2-Zq"));
    }
}

// Nothing printed may land in a file that took the number of a closed
// standard descriptor.
TEST_F(Installed, ClosedStandardOutputAndErrorCannotReachTheSetting) {
    for (const char* input : {"n3w\n", "bad password\n"}) {
        test::Command command = passwd(input);
        command.output = test::Output::closed;
        command.close_error = true;
        test::run(command);
        const std::string stored = test::read_file(tree.setting);
        EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u) << stored;
        EXPECT_EQ(stored.find('\n'), stored.size() - 1) << stored;
    }
    EXPECT_TRUE(accepts("n3w"));
}

struct Invocation {
    const char* name;
    std::vector<std::string> options;
    int exit_code;
    const char* out_starts;  // nullptr: nothing on standard output
    const char* err;         // nullptr: anything but the password itself
    bool sets = false;       // the piped password becomes the new one
    test::Output output = test::Output::pipe;
};

void PrintTo(const Invocation& value, std::ostream* out) { *out << value.name; }

const char* const version_text = "pwprompt-passwd (pwprompt) " PWPROMPT_VERSION "\nCopyright (C) ";
const char* const help_text = "Usage: pwprompt-passwd [OPTION]...\n";
const char* const unknown_text = "pwprompt-passwd: unknown argument: it takes only --stdin, --check, --failures "
                                 "[USER], --reset-failures USER, --help and --version\n";

const Invocation invocations[] = {
    {"NoTerminal", {}, 2, nullptr,
     "pwprompt-passwd: no terminal to ask on; use --stdin to read the new password from standard input\n"},
    {"Stdin", {"--stdin"}, 0, test::text::changed.c_str(), "", true},
    {"Version", {"--version"}, 0, version_text, ""},
    {"Help", {"--help"}, 0, help_text, ""},
    {"Unknown", {"583104"}, 2, nullptr, unknown_text},
    {"UnknownOption", {"--stdin", "--583104"}, 2, nullptr, unknown_text},
    {"StdinTwice", {"--stdin", "--stdin"}, 0, test::text::changed.c_str(), "", true},
    {"StdinWithAWord", {"--stdin", "583104"}, 2, nullptr, unknown_text},
    {"CheckAndStdin", {"--check", "--stdin"}, 2, nullptr, unknown_text},
    {"VersionAfterStdin", {"--stdin", "--version"}, 0, version_text, ""},
    {"FirstOfVersionAndHelpActs", {"--version", "--help"}, 0, version_text, ""},
    {"HelpAfterAWord", {"583104", "--help"}, 0, help_text, ""},
    {"ResetWithoutAUser", {"--reset-failures"}, 2, nullptr,
     "pwprompt-passwd: --reset-failures: no user named: name one (an account name, or '#' and a user id), or --all "
     "for every user\n"},
    {"FailuresWithTwoWords", {"--failures", "583104", "583105"}, 2, nullptr, unknown_text},
    // Nothing is kept outside a protected install, and an unknown user
    // is not named: the word may be a password.
    {"FailuresWhereNoneAreKept", {"--failures"}, 0, "pwprompt-passwd: no wrong answers are kept\n", ""},
    {"FailuresOfAnUnknownUser", {"--failures", "no-such-user-583104"}, 1, nullptr,
     "pwprompt-passwd: --failures: no such user\n"},
    // Options are whole words, and an unknown one is refused as it comes.
    {"OptionWithATail", {"--stdin=yes"}, 2, nullptr, unknown_text},
    {"OptionCutShort", {"--std"}, 2, nullptr, unknown_text},
    {"VersionWithATail", {"--versions"}, 2, nullptr, unknown_text},
    {"Dash", {"--stdin", "-"}, 2, nullptr, unknown_text},
    {"DoubleDash", {"--", "--stdin"}, 2, nullptr, unknown_text},
    {"EmptyArgument", {"--stdin", ""}, 2, nullptr, unknown_text},
    {"UnknownOptionBeforeHelp", {"--bogus", "--help"}, 2, nullptr, unknown_text},
    {"HelpBeforeAnUnknownOption", {"--help", "--bogus"}, 0, help_text, ""},
    {"HelpToAFullDevice", {"--help"}, 1, nullptr, "pwprompt-passwd: standard output: No space left on device\n",
     false, test::Output::full},
    {"VersionToAFullDevice", {"--version"}, 1, nullptr,
     "pwprompt-passwd: standard output: No space left on device\n", false, test::Output::full},
};

class Invoked : public Installed, public testing::WithParamInterface<Invocation> {};

// The piped password is the new one only when --stdin says so.
TEST_P(Invoked, ThroughPipes) {
    const Invocation& call = GetParam();
    // Strong, so that nothing is said of it on standard error.
    test::Command command = passwd("Jt6@Xm3Bv8-Ls\n", call.options);
    command.output = call.output;
    const test::Result result = test::run(command);
    EXPECT_EQ(result.exit_code, call.exit_code) << result.err;
    if (call.out_starts == nullptr) {
        EXPECT_EQ(result.out, "");
    } else {
        EXPECT_EQ(result.out.rfind(call.out_starts, 0), 0u) << result.out;
    }
    if (call.err != nullptr) {
        EXPECT_EQ(result.err, call.err);
    }
    // An argument may be a password: never echo it.
    EXPECT_EQ(result.err.find("583104"), std::string::npos) << result.err;
    EXPECT_EQ(accepts("Jt6@Xm3Bv8-Ls"), call.sets);
    expect_no_leftovers();
}

INSTANTIATE_TEST_SUITE_P(Interface, Invoked, testing::ValuesIn(invocations),
                         [](const auto& info) { return std::string(info.param.name); });

class OnATerminal : public Installed {
protected:
    // Types the two answers once each prompt shows; returns the wait status.
    // The prompt comes after the typing is hidden, so nothing typed is
    // flushed away.
    int type_twice(test::Pty& pty, const std::string& first, const std::string& second) {
        type_pair(pty, first, second);
        pty.read_to_end();
        return pty.wait();
    }
    void type_pair(test::Pty& pty, const std::string& first, const std::string& second) {
        pty.read_until(test::text::new_password);
        pty.type(first + "\r");
        pty.read_until(test::text::retype);
        pty.type(second + "\r");
    }
};

struct TerminalCase {
    const char* name;
    test::Handover setup;
    std::vector<std::string> options;
    bool asks;  // else it takes the piped "p1ped"
};

void PrintTo(const TerminalCase& value, std::ostream* out) { *out << value.name; }

const TerminalCase terminal_cases[] = {
    {"StandardInputIsTheTerminal", {true, false, false}, {}, true},
    {"PipeOnStandardInputAsksOnTheTerminal", {true, false, true}, {}, true},
    // No controlling terminal to open: standard input is the one to ask on.
    {"StandardInputIsATerminalButNotTheControllingOne", {false, false, false}, {}, true},
    {"StdinTakesThePipeWithoutAsking", {true, false, true}, {"--stdin"}, false},
    // A person types on standard input: asked there, as without --stdin.
    {"StdinOnATerminalAsksThere", {true, false, false}, {"--stdin"}, true},
};

class AskedWhere : public OnATerminal, public testing::WithParamInterface<TerminalCase> {};

TEST_P(AskedWhere, ThePersonIsAskedOrThePipeIsTaken) {
    const TerminalCase& where = GetParam();
    test::Pty pty(passwd_on_terminal("p1ped\n", where.options), where.setup);
    int status = 0;
    if (where.asks) {
        status = type_twice(pty, "t3rminal", "t3rminal");
        EXPECT_EQ(pty.screen().rfind(test::text::new_password, 0), 0u) << pty.screen();
    } else {
        pty.read_to_end();
        status = pty.wait();
        EXPECT_EQ(pty.screen().find("password: "), std::string::npos) << pty.screen();
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pty.screen();
    EXPECT_EQ(accepts("t3rminal"), where.asks);
    EXPECT_EQ(accepts("p1ped"), !where.asks);
    EXPECT_TRUE(test::same_mode(pty.mode(), pty.mode_at_start()));
    expect_no_leftovers();
}

INSTANTIATE_TEST_SUITE_P(Interface, AskedWhere, testing::ValuesIn(terminal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A terminal that cannot be read, as by a job in the background that
// ignores SIGTTIN, is a failure, not the end of a line nor of the input.
TEST_F(OnATerminal, ReadErrorIsAFailure) {
    test::Handover background;
    background.background = true;
    test::Pty pty(passwd_on_terminal(), background);
    pty.read_to_end();
    const int status = pty.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string failure = "\npwprompt-passwd: cannot read the password: Input/output error\r\n";
    EXPECT_NE(pty.screen().find(failure), std::string::npos) << pty.screen();
    expect_unchanged();
}

TEST_F(OnATerminal, AsksTwiceWithTheTypingHidden) {
    test::Pty pty(passwd_on_terminal());
    pty.read_until(test::text::new_password);
    EXPECT_TRUE(pty.wait_for_mode(test::echo_off));
    pty.type("Jt6@Xm3Bv8-Ls\r");
    pty.read_until(test::text::retype);
    EXPECT_TRUE(pty.wait_for_mode(test::echo_off));
    pty.type("Jt6@Xm3Bv8-Ls\r");
    pty.read_to_end();
    const int status = pty.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pty.screen();
    EXPECT_EQ(pty.screen().rfind(test::text::new_password + "\r\n" + test::text::retype + "\r\n", 0), 0u) << pty.screen();
    EXPECT_EQ(pty.screen().find("Jt6@Xm3Bv8-Ls"), std::string::npos);
    EXPECT_TRUE(test::same_mode(pty.mode(), pty.mode_at_start()));
    EXPECT_TRUE(accepts("Jt6@Xm3Bv8-Ls"));
}

// Three tries in all; either one a prefix of the other is no match either.
TEST_F(OnATerminal, ThreeMismatchesChangeNothing) {
    const std::pair<const char*, const char*> typings[] = {
        {"Jt6@Xm3Bv8-Ls", "Jt6@Xm3Bv8-LS"}, {"Jt6@Xm3Bv8-Ls", "Jt6@Xm3Bv8"}, {"Jt6@Xm3Bv8", "Jt6@Xm3Bv8-Ls"}};
    const std::string asked = test::text::new_password + "\r\n" + test::text::retype + "\r\n";
    for (const auto& [first, second] : typings) {
        SCOPED_TRACE(std::string(first) + " " + second);
        test::Pty pty(passwd_on_terminal());
        for (int i = 0; i < 2; ++i) {
            type_pair(pty, first, second);
        }
        const int status = type_twice(pty, first, second);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
        const std::string again = asked + "pwprompt-passwd: the passwords do not match; try again\r\n";
        EXPECT_EQ(pty.screen(), again + again + asked + "pwprompt-passwd: the passwords do not match\r\n");
        EXPECT_TRUE(test::same_mode(pty.mode(), pty.mode_at_start()));
        expect_unchanged();
    }
}

TEST_F(OnATerminal, AMismatchThenAMatchSetsThePassword) {
    test::Pty pty(passwd_on_terminal());
    type_pair(pty, "Jt6@Xm3Bv8-Ls", "Jt6@Xm3Bv8-LS");
    pty.read_until("pwprompt-passwd: the passwords do not match; try again\r\n");
    const int status = type_twice(pty, "Jt6@Xm3Bv8-Ls", "Jt6@Xm3Bv8-Ls");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pty.screen();
    EXPECT_TRUE(accepts("Jt6@Xm3Bv8-Ls"));
}

// The lines a dialogue on the terminal shows, each warning cut to its
// lead: its words depend on this machine's speed.
std::vector<std::string> lines_of(const std::string& screen) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < screen.size();) {
        const std::size_t end = std::min(screen.find("\r\n", at), screen.size());
        std::string line = screen.substr(at, end - at);
        if (line.rfind(test::weak_lead, 0) == 0) {
            line = test::weak_lead;
        }
        lines.push_back(line);
        at = end + 2;
    }
    return lines;
}

struct Dialogue {
    const char* name;
    std::vector<std::pair<std::string, std::string>> typed;  // each first entry and its retype
    std::vector<std::string> shown;                           // the screen's lines, a warning by its lead
    const char* set;                                          // nullptr: the setting is left alone
};

void PrintTo(const Dialogue& value, std::ostream* out) { *out << value.name; }

const std::string& weak = test::weak_lead;
const std::string keep_or_not = "pwprompt-passwd: type it again to keep it, or anything else to choose another";
const std::string differ = "pwprompt-passwd: the passwords do not match; try again";
const std::string differ_last = "pwprompt-passwd: the passwords do not match";
const std::string& asked = test::text::new_password;
const std::string& retyped = test::text::retype;

// A weak password is named before its retype, every time; the retype only
// confirms it, and one that differs is a slip, said so, after which the
// next first entry is the new choice.
const Dialogue weak_dialogues[] = {
    {"WeakTypedAgainIsKept", {{"password1", "password1"}}, {asked, weak, keep_or_not, retyped}, "password1"},
    {"WeakThenASlipIsSaidToDiffer",
     {{"password1", "password1?"}, {"Jt6@Xm3Bv8-Ls", "Jt6@Xm3Bv8-Ls"}},
     {asked, weak, keep_or_not, retyped, differ, asked, retyped},
     "Jt6@Xm3Bv8-Ls"},
    {"EveryWeakFirstEntryIsNamed",
     {{"password1", "Jt6@Xm3Bv8-Ls"}, {"password2", "password2"}},
     {asked, weak, keep_or_not, retyped, differ, asked, weak, keep_or_not, retyped},
     "password2"},
    {"ThreeDifferingPairsEndTheRun",
     {{"password1", "password2"}, {"password2", "password1"}, {"password1", "password1?"}},
     {asked, weak, keep_or_not, retyped, differ, asked, weak, keep_or_not, retyped, differ, asked, weak, keep_or_not,
      retyped, differ_last},
     nullptr},
};

class WeakOnATerminal : public OnATerminal, public testing::WithParamInterface<Dialogue> {};

TEST_P(WeakOnATerminal, TheRetypeOnlyConfirms) {
    const Dialogue& dialogue = GetParam();
    test::Pty pty(passwd_on_terminal());
    for (const auto& [first, again] : dialogue.typed) {
        type_pair(pty, first, again);
    }
    pty.read_to_end();
    const int status = pty.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (dialogue.set ? 0 : 1)) << pty.screen();
    std::vector<std::string> shown = lines_of(pty.screen());
    if (dialogue.set != nullptr && !shown.empty()) {
        EXPECT_EQ(shown.back(), test::text::changed + tree.setting.string());
        shown.pop_back();
    }
    EXPECT_EQ(shown, dialogue.shown) << pty.screen();
    for (const auto& [first, again] : dialogue.typed) {
        EXPECT_EQ(accepts(first), dialogue.set != nullptr && first == dialogue.set) << first;
        EXPECT_EQ(accepts(again), dialogue.set != nullptr && again == dialogue.set) << again;
    }
    if (dialogue.set == nullptr) {
        expect_unchanged();
    }
}

INSTANTIATE_TEST_SUITE_P(Dialogue, WeakOnATerminal, testing::ValuesIn(weak_dialogues),
                         [](const auto& info) { return std::string(info.param.name); });

// Enter alone is an empty password, not the end of the input.
TEST_F(OnATerminal, EnterAloneIsAnEmptyPassword) {
    test::Pty pty(passwd_on_terminal());
    pty.read_until(test::text::new_password);
    pty.type("\r");
    pty.read_to_end();
    const int status = pty.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(pty.screen(), test::text::new_password + "\r\npwprompt-passwd: the password is empty\r\n");
    expect_unchanged();
}

// --stdin on a terminal reads the line from it, with the typing hidden.
TEST_F(OnATerminal, StdinFromATerminalHidesTheTyping) {
    test::Pty pty(passwd_on_terminal("", {"--stdin"}));
    ASSERT_TRUE(pty.wait_for_mode(test::echo_off)) << pty.screen();
    // Asked twice, as on the terminal path.
    pty.type("st4ndard\r");
    pty.read_until(test::text::retype);
    pty.type("st4ndard\r");
    pty.read_to_end();
    const int status = pty.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pty.screen();
    EXPECT_EQ(pty.screen().find("st4ndard"), std::string::npos) << pty.screen();
    EXPECT_TRUE(test::same_mode(pty.mode(), pty.mode_at_start()));
    EXPECT_TRUE(accepts("st4ndard"));
}

// A link to the setting stays a link; the file the links end at is what
// changes, and is made when it is missing.
TEST_F(Installed, LinksStayAndTheFileTheyEndAtIsReplaced) {
    const fs::path real = tree.dir.path() / "real/password.hash";
    const fs::path middle = tree.dir.path() / "middle.hash";
    fs::create_directories(real.parent_path());
    for (const bool chain : {false, true}) {
        for (const bool exists : {true, false}) {
            SCOPED_TRACE(std::string(chain ? "two links" : "one link") + (exists ? "" : " to nothing"));
            fs::remove(tree.setting);
            fs::remove(middle);
            fs::remove(real);
            if (exists) {
                test::write_setting(real, old_hash);
            }
            if (chain) {
                fs::create_symlink(real, middle);
            }
            fs::create_symlink(chain ? "../../middle.hash" : "../../real/password.hash", tree.setting);
            const test::Result result = set_password("l1nked\n");
            ASSERT_EQ(result.exit_code, 0) << result.err;
            EXPECT_TRUE(fs::is_symlink(tree.setting));
            EXPECT_EQ(fs::is_symlink(middle), chain);
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(real)));
            EXPECT_TRUE(accepts("l1nked"));
            expect_no_leftovers();
            for (const auto& entry : fs::directory_iterator(real.parent_path())) {
                EXPECT_EQ(entry.path(), real) << "left behind";
            }
        }
    }
}

struct Foreign {
    const char* name;
    void (*make)(const fs::path& file);
    const char* why;
};

void PrintTo(const Foreign& value, std::ostream* out) { *out << value.name; }

const Foreign foreign_files[] = {
    {"Folder", [](const fs::path& file) { fs::create_directory(file); }, "not a regular file"},
    {"Fifo", [](const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); }, "not a regular file"},
    {"LongerThanAnySetting",
     [](const fs::path& file) { test::write_setting(file, "$argon2" + std::string(65530, 'x')); },
     "larger than 65536 bytes"},
    {"TwoLines", [](const fs::path& file) { test::write_setting(file, "a = 1\n\nb = 2"); },
     "more than one non-blank line"},
    {"HashAndAComment", [](const fs::path& file) { test::write_setting(file, old_hash + "\n# set by hand"); },
     "more than one non-blank line"},
    {"HostName", [](const fs::path& file) { test::write_setting(file, "build-7"); },
     "its line does not begin with $argon2"},
    {"OneKey", [](const fs::path& file) { test::write_setting(file, "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5 root@build-7"); },
     "its line does not begin with $argon2"},
    {"PasswordInTheClear", [](const fs::path& file) { test::write_setting(file, "\t583104 "); },
     "its line does not begin with $argon2"},
};

class NotASetting : public Installed, public testing::WithParamInterface<Foreign> {};

// PWPROMPT_HASH_FILE may name any file, or a link to one; only a setting is
// replaced, and anything else is left exactly as it was.
TEST_P(NotASetting, IsNeitherReplacedNorAskedFor) {
    const fs::path file = tree.dir.path() / "other/important.conf";
    fs::create_directories(file.parent_path());
    GetParam().make(file);
    const auto before = fs::symlink_status(file).type();
    const std::string content = before == fs::file_type::regular ? test::read_file(file) : "";
    for (const fs::path& named : {file, tree.dir.path() / "link.conf"}) {
        fs::remove(tree.dir.path() / "link.conf");
        fs::create_symlink(file, tree.dir.path() / "link.conf");
        test::Command command = passwd_on_terminal();
        command.environment = test::setting_at(named.string());
        test::Pty asked(command);
        asked.read_to_end();
        const int status = asked.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
        EXPECT_EQ(asked.screen(), "pwprompt-passwd: " + file.string() + ": is not a setting (" + GetParam().why +
                                      "); left as it is\r\n");
        EXPECT_EQ(fs::symlink_status(file).type(), before);
        if (before == fs::file_type::regular) {
            EXPECT_EQ(test::read_file(file), content);
        }
        for (const auto& entry : fs::directory_iterator(file.parent_path())) {
            EXPECT_EQ(entry.path(), file) << "left behind";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Clobber, NotASetting, testing::ValuesIn(foreign_files),
                         [](const auto& info) { return std::string(info.param.name); });

// A setting broken by hand, or emptied, is mended by setting the password;
// any that pwprompt accepts, up to its largest size, is replaced.
TEST_F(Installed, BrokenOrEmptySettingIsMended) {
    const std::string broken[] = {
        "",
        "\n \n\t\n",
        "\n$argon2id$v=19$m=65536,t=2,p=1$cut\n\n",
        "$argon2id$v=19$m=65536,t=2,p=1$cut\r\n\r\n\r",
        "\xEF\xBB\xBF \t$argon2i$\r\n",
        "$argon2" + std::string(65536 - 8, 'x') + "\n",
        old_hash + std::string(5000, '\n'),
        old_hash + "\n" + std::string(65536 - old_hash.size() - 1, '\n'),
    };
    for (const std::string& content : broken) {
        SCOPED_TRACE(content.substr(0, 60));
        std::ofstream(tree.setting, std::ios::binary | std::ios::trunc) << content;
        const test::Result result = set_password("m3nded\n");
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_TRUE(accepts("m3nded"));
        expect_no_leftovers();
    }
}

const passwd* nobody() { return getpwnam("nobody"); }

// A group that may read the setting keeps it after root changes the
// password. (A setting of another user's is refused: see the attacks.)
TEST_F(Installed, OwnerGroupAndModeAreKept) {
    if (nobody() == nullptr || !test::can_chown_to(0, nobody()->pw_gid)) {
        GTEST_SKIP() << "needs to give the setting to the group of the user nobody, which this process may not";
    }
    for (const gid_t gid : {gid_t{0}, nobody()->pw_gid}) {
        for (const mode_t mode : {0640, 0600}) {
            const uid_t uid = 0;
            SCOPED_TRACE(std::to_string(uid) + ":" + std::to_string(gid) + " " + std::to_string(mode));
            ASSERT_EQ(chown(tree.setting.c_str(), uid, gid), 0);
            ASSERT_EQ(chmod(tree.setting.c_str(), mode), 0);
            ASSERT_EQ(set_password("k3pt\n").exit_code, 0);
            struct stat now {};
            ASSERT_EQ(stat(tree.setting.c_str(), &now), 0);
            EXPECT_EQ(now.st_uid, uid);
            EXPECT_EQ(now.st_gid, gid);
            EXPECT_EQ(now.st_mode & 07777, mode);
        }
    }
}

struct Denied {
    const char* name;
    bool folder_theirs;  // else root's, mode 0755
    mode_t file;
    const char* why;
    bool theirs_but_the_group = false;  // owned by the user who runs the command, in root's group
};

void PrintTo(const Denied& value, std::ostream* out) { *out << value.name; }

const Denied denials[] = {
    {"SettingNotWritable", true, 0644, "cannot be written: Permission denied"},
    // Root's folder: root changes it.
    {"FolderNotWritable", false, 0666, "only root may change it; run it as root: sudo pwprompt-passwd"},
    {"OwnerCannotBeKept", true, 0666, "its owner and group cannot be kept by this user; left as it is"},
    {"GroupCannotBeKept", true, 0644, "its owner and group cannot be kept by this user; left as it is", true},
};

class DeniedToAnotherUser : public OnATerminal, public testing::WithParamInterface<Denied> {};

// Told at once, on the terminal, before a password is typed for nothing.
TEST_P(DeniedToAnotherUser, IsToldBeforeTheFirstPrompt) {
    if (nobody() == nullptr || !test::can_run_as(nobody()->pw_uid, nobody()->pw_gid)) {
        GTEST_SKIP() << "needs to run the command as the user nobody, which this process may not";
    }
    fs::permissions(tree.dir.path(), fs::perms(0755));
    if (GetParam().folder_theirs) {
        ASSERT_EQ(chown(tree.setting.parent_path().c_str(), nobody()->pw_uid, nobody()->pw_gid), 0);
    }
    ASSERT_EQ(chmod(tree.setting.c_str(), GetParam().file), 0);
    if (GetParam().theirs_but_the_group) {
        ASSERT_EQ(chown(tree.setting.c_str(), nobody()->pw_uid, 0), 0);
    }
    test::Command command = passwd_on_terminal();
    const std::string id = std::to_string(nobody()->pw_uid);
    const std::string group = std::to_string(nobody()->pw_gid);
    command.argv.insert(command.argv.begin(), {"setpriv", "--reuid=" + id, "--regid=" + group, "--clear-groups"});
    test::Pty pty(command);
    pty.read_to_end();
    const int status = pty.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(pty.screen(), "pwprompt-passwd: " + tree.setting.string() + ": " + GetParam().why + "\r\n");
    expect_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Permissions, DeniedToAnotherUser, testing::ValuesIn(denials),
                         [](const auto& info) { return std::string(info.param.name); });

// Killed at moments from before the start to after the end: the setting is
// always one whole hash, the old or the new, and the next run succeeds and
// leaves the setting alone in its folder.
TEST_F(Installed, KilledAtAnyMomentTheNextRunSucceedsAndCleansUp) {
    for (int ms = 0; ms <= 150; ms += 10) {
        SCOPED_TRACE(std::to_string(ms) + " ms");
        test::write_setting(tree.setting, old_hash);
        {
            test::Pty pty(passwd_on_terminal("k1lled\n", {"--stdin"}), {true, false, true});
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            kill(pty.pid(), SIGKILL);
            pty.wait();
        }
        if (test::read_file(tree.setting) != old_hash + "\n") {
            EXPECT_TRUE(accepts("k1lled")) << test::read_file(tree.setting);
        }
        const test::Result next = set_password("n3xt\n");
        ASSERT_EQ(next.exit_code, 0) << next.err;
        EXPECT_TRUE(accepts("n3xt"));
        expect_no_leftovers();
    }
}

// What a run killed between taking the lock and renaming leaves behind,
// which the moments above rarely hit.
TEST_F(Installed, LeftoversOfAKilledRunAreRemovedByTheNext) {
    const fs::path folder = tree.setting.parent_path();
    std::ofstream(folder / "password.hash.lock");
    std::ofstream(folder / "password.hash.new") << old_hash.substr(0, 30);
    ASSERT_EQ(chmod((folder / "password.hash.new").c_str(), 0600), 0);
    const test::Result result = set_password("n3xt\n");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(accepts("n3xt"));
    expect_no_leftovers();
}

// Runs at the same time take turns: each one succeeds, the setting is the
// last one's, and neither lock nor new file is left.
TEST_F(Installed, ConcurrentRunsTakeTurns) {
    std::vector<std::future<test::Result>> runs;
    for (int i = 0; i < 6; ++i) {
        runs.push_back(std::async(std::launch::async, [this, i] { return set_password("c" + std::to_string(i) + "\n"); }));
    }
    for (auto& run : runs) {
        const test::Result result = run.get();
        EXPECT_EQ(result.exit_code, 0) << result.err;
    }
    expect_no_leftovers();
    int accepted = 0;
    for (int i = 0; i < 6; ++i) {
        accepted += accepts("c" + std::to_string(i)) ? 1 : 0;
    }
    EXPECT_EQ(accepted, 1);
}

// While another run holds the lock, a run waits and changes nothing; it
// goes on once the holder has removed the lock file and let go of it.
TEST_F(Installed, WaitsWhileTheLockIsHeld) {
    const fs::path lock = tree.setting.parent_path() / "password.hash.lock";
    const int held = open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    test::Pty pty(passwd_on_terminal("w41ted\n", {"--stdin"}), {true, false, true});
    // Many times what hashing takes: any change now would be made without the lock.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(waitpid(pty.pid(), nullptr, WNOHANG), 0) << "did not wait for the lock";
    EXPECT_EQ(test::read_file(tree.setting), old_hash + "\n");
    unlink(lock.c_str());
    close(held);
    pty.read_to_end();
    const int status = pty.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pty.screen();
    EXPECT_TRUE(accepts("w41ted"));
    expect_no_leftovers();
}

// A lock file put in place of the one awaited, and taken by another run,
// is waited for in turn: letting go of the old one is not the right to change.
TEST_F(Installed, LockReplacedWhileAwaitedIsAwaitedAnew) {
    const fs::path lock = tree.setting.string() + ".lock";
    const int old_lock = open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(old_lock, 0);
    ASSERT_EQ(flock(old_lock, LOCK_EX), 0);
    test::Pty pty(passwd_on_terminal("r3placed\n", {"--stdin"}), {true, false, true});
    pty.read_until(test::text::waiting + tree.setting.string() + "\r\n");
    ASSERT_EQ(unlink(lock.c_str()), 0);
    const int new_lock = open(lock.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(new_lock, 0);
    ASSERT_EQ(flock(new_lock, LOCK_EX), 0);
    close(old_lock);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(waitpid(pty.pid(), nullptr, WNOHANG), 0) << "changed under another run's lock";
    EXPECT_EQ(test::read_file(tree.setting), old_hash + "\n");
    unlink(lock.c_str());
    close(new_lock);
    pty.read_to_end();
    const int status = pty.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pty.screen();
    EXPECT_TRUE(accepts("r3placed"));
    expect_no_leftovers();
}

// The first child of a process, as /proc lists it; -1 when there is none.
pid_t child_of(pid_t parent) {
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    pid_t child = -1;
    children >> child;
    return child;
}

// An ending signal that comes between the writing of the new file and the
// rename waits for the rename: the change is whole, the new file's
// temporary name gone. strace holds that moment open for a second, in the
// return from the first fsync, the new file's; the signal is sent then.
TEST_F(Installed, EndingSignalsWaitForTheRename) {
    if (test::run(test::Command{{"strace", "-qq", "-o", "/dev/null", "true"}}).exit_code != 0) {
        GTEST_SKIP() << "needs strace, and the right to trace a child";
    }
    const fs::path temporary = tree.setting.string() + ".new";
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal_number));
        test::write_setting(tree.setting, old_hash);
        test::Command command = passwd_on_terminal("h3ld\n", {"--stdin"});
        command.argv.insert(command.argv.begin(), {"strace", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                                                   "inject=fsync:delay_exit=1000000:when=1", "--"});
        test::Pty pty(command, {true, false, true});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(temporary) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(fs::exists(temporary)) << "no new file was written";
        const pid_t traced = child_of(pty.pid());
        ASSERT_GT(traced, 0);
        ASSERT_EQ(kill(traced, signal_number), 0);
        pty.read_to_end();
        // strace ends as its child did.
        const int status = pty.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status << pty.screen();
        EXPECT_TRUE(accepts("h3ld")) << test::read_file(tree.setting);
        EXPECT_FALSE(fs::exists(temporary)) << "left behind";
    }
}

// The wait for the lock may be long: the password is gone from memory
// before it, and only its hash waits. The strength check's libraries keep
// copies too (libcrack lowercased and reversed): none of them is left.
TEST_F(Installed, NoCopyOfThePasswordWhileTheLockIsAwaited) {
    const std::string password = "Wq8-Hz3vTn6";
    const fs::path lock = tree.setting.string() + ".lock";
    const int held = open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    test::Pty pty(passwd_on_terminal(password + "\n", {"--stdin"}), {true, false, true});
    pty.read_until(test::text::waiting + tree.setting.string() + "\r\n");
    if (!test::can_read_memory_of(pty.pid())) {
        close(held);
        pty.read_to_end();
        GTEST_SKIP() << "this user may not read the memory of a process that is not dumpable";
    }
    const std::string memory = test::writable_memory(pty.pid());
    // The scan sees what the process holds: the file it is to replace.
    EXPECT_NE(memory.find(tree.setting.string()), std::string::npos);
    std::string lowered = password;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const std::string& form : {password, lowered, std::string(password.rbegin(), password.rend()),
                                    std::string(lowered.rbegin(), lowered.rend())}) {
        EXPECT_EQ(memory.find(form), std::string::npos) << form;
    }
    close(held);
    pty.read_to_end();
    const int status = pty.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pty.screen();
    EXPECT_TRUE(accepts(password));
}

// Root changing the password in a place another user could reach: a root-
// only folder holds what looks like a setting and a copy of a shadow file,
// for links to point at.
class Attacked : public OnATerminal {
public:
    fs::path top = tree.dir.path();
    fs::path vault = top / "vault";

    void SetUp() override {
        OnATerminal::SetUp();
        fs::create_directory(vault);
        fs::permissions(vault, fs::perms(0700));
        test::write_setting(vault / "password.hash", old_hash);
        std::ofstream(vault / "shadow") << "root:*:19000:0:99999:7:::\nnobody:*:19000:0:99999:7:::\n";
        ASSERT_EQ(chmod((vault / "shadow").c_str(), 0640), 0);
    }
    fs::path folder(const std::string& name, mode_t mode) const {
        fs::create_directory(top / name);
        EXPECT_EQ(chmod((top / name).c_str(), mode), 0);
        return top / name;
    }
    // As if the user nobody had made it: tried, and the test skipped
    // without the power to give files away.
    static bool theirs(const fs::path& path) {
        return nobody() != nullptr && lchown(path.c_str(), nobody()->pw_uid, nobody()->pw_gid) == 0;
    }
    static void link(const fs::path& target, const fs::path& link) { fs::create_symlink(target, link); }
};

struct Attack {
    const char* name;
    // Sets the scene and returns the setting's path; empty to skip.
    std::function<fs::path(Attacked&)> plant;
    // Done while the first prompt waits; nullptr for a refusal before it.
    std::function<void(Attacked&)> during;
    const char* told;
    std::vector<std::string> changed;  // entries the attack itself changes
};

void PrintTo(const Attack& value, std::ostream* out) { *out << value.name; }

const Attack attacks[] = {
    {"LinkInAnOpenFolder",
     [](Attacked& a) {
         const fs::path named = a.folder("open", 0777) / "password.hash";
         a.link(a.vault / "password.hash", named);
         return a.theirs(named) ? named : fs::path();
     },
     nullptr, "/open: anyone may write this folder (mode 0777)", {}},
    {"LinkInAStickyFolder",
     [](Attacked& a) {
         const fs::path named = a.folder("sticky", 01777) / "password.hash";
         a.link(a.vault / "password.hash", named);
         return a.theirs(named) ? named : fs::path();
     },
     nullptr, "/sticky/password.hash: is a link that user nobody owns", {}},
    {"LinkInTheirFolder",
     [](Attacked& a) {
         const fs::path named = a.folder("theirs", 0755) / "password.hash";
         a.link(a.vault / "password.hash", named);
         return a.theirs(named) && a.theirs(named.parent_path()) ? named : fs::path();
     },
     nullptr, "/theirs: user nobody owns this folder", {}},
    {"DanglingLinkIntoARootOnlyFolder",
     [](Attacked& a) {
         const fs::path named = a.folder("sticky", 01777) / "password.hash";
         a.link(a.vault / "new.hash", named);
         return a.theirs(named) ? named : fs::path();
     },
     nullptr, "/sticky/password.hash: is a link that user nobody owns", {}},
    {"SettingInAStickyFolder",
     [](Attacked& a) {
         const fs::path named = a.folder("sticky", 01777) / "password.hash";
         test::write_setting(named, old_hash);
         return named;
     },
     nullptr, "/sticky: anyone may write this folder (mode 1777)", {}},
    // The change is made in the folder that was checked, not the one the
    // link names by the time the password is typed.
    {"FolderLinkSwappedDuringThePrompt",
     [](Attacked& a) {
         test::write_setting(a.folder("checked", 0755) / "password.hash", old_hash);
         a.link("checked", a.top / "current");
         return a.top / "current/password.hash";
     },
     [](Attacked& a) {
         fs::remove(a.top / "current");
         a.link("vault", a.top / "current");
     },
     test::text::changed.c_str(), {"current", "checked/password.hash"}},
    {"SettingSwappedForALinkDuringThePrompt",
     [](Attacked& a) { return a.tree.setting; },
     [](Attacked& a) {
         fs::remove(a.tree.setting);
         a.link(a.vault / "password.hash", a.tree.setting);
     },
     "/etc/pwprompt/password.hash: is not a setting (not a regular file); left as it is",
     {"etc/pwprompt/password.hash"}},
    {"SettingOfAnotherUser", [](Attacked& a) { return a.theirs(a.tree.setting) ? a.tree.setting : fs::path(); },
     nullptr,
     "/etc/pwprompt/password.hash: user nobody owns it, and pwprompt would refuse it; left as it is: give it to root "
     "with chown root ",
     {}},
    {"FolderWritableThroughAnAccessList",
     [](Attacked& a) {
         const fs::path named = a.folder("listed", 0755) / "password.hash";
         test::write_setting(named, old_hash);
         const bool listed = std::system(("setfacl -m u:nobody:rwx " + named.parent_path().string()).c_str()) == 0;
         return listed ? named : fs::path();
     },
     nullptr, "/listed: user nobody may write it through an access list, and so change the setting", {}},
    {"ControlBytesInAFolderName",
     [](Attacked& a) {
         const fs::path named = a.folder("open\033]2;owned\007\033[2J", 0777) / "password.hash";
         test::write_setting(named, old_hash);
         return named;
     },
     nullptr, "/open\\033]2;owned\\007\\033[2J: anyone may write this folder", {}},
    // The hash goes into the folder that was checked; the line must not
    // name the new folder at the old path as the one changed.
    {"FolderMovedDuringThePrompt",
     [](Attacked& a) {
         const fs::path named = a.folder("sub", 0755) / "password.hash";
         test::write_setting(named, old_hash);
         return named;
     },
     [](Attacked& a) {
         fs::rename(a.top / "sub", a.top / "sub.old");
         fs::create_directory(a.top / "sub");
     },
     "/sub/password.hash: the password was changed in the file this path led to, but its folder was moved meanwhile",
     {"sub", "sub/password.hash", "sub.old", "sub.old/password.hash"}},
    // On the same file system, and holding a setting of its own at the
    // same name: only its inode tells the new file from the one written.
    {"FolderReplacedByOneWithAnotherSettingDuringThePrompt",
     [](Attacked& a) {
         const fs::path named = a.folder("sub", 0755) / "password.hash";
         test::write_setting(named, old_hash);
         return named;
     },
     [](Attacked& a) {
         fs::rename(a.top / "sub", a.top / "sub.old");
         fs::create_directory(a.top / "sub");
         test::write_setting(a.top / "sub/password.hash", test::cheap_hash("elsewhere"));
     },
     "/sub/password.hash: the password was changed in the file this path led to, but its folder was moved meanwhile",
     {"sub", "sub/password.hash", "sub.old", "sub.old/password.hash"}},
    {"FifoAsTheLock",
     [](Attacked& a) {
         EXPECT_EQ(mkfifo((a.tree.setting.string() + ".lock").c_str(), 0644), 0);
         return a.tree.setting;
     },
     nullptr, "/etc/pwprompt/password.hash.lock: is not a lock (not a regular file); left as it is", {}},
    // Opened when the lock is taken, it would wait for a writer for ever.
    {"FifoPlantedAsTheLockDuringThePrompt", [](Attacked& a) { return a.tree.setting; },
     [](Attacked& a) { EXPECT_EQ(mkfifo((a.tree.setting.string() + ".lock").c_str(), 0644), 0); },
     "/etc/pwprompt/password.hash.lock: is not a lock (not a regular file); left as it is",
     {"etc/pwprompt/password.hash.lock"}},
};

class Attacks : public Attacked, public testing::WithParamInterface<Attack> {};

// Each is refused, naming the place and why, and every file stays as it was.
TEST_P(Attacks, LeaveEveryFileAsItWas) {
    const Attack& attack = GetParam();
    const fs::path named = attack.plant(*this);
    if (named.empty()) {
        GTEST_SKIP() << "needs root, to make files as the user nobody";
    }
    auto before = test::snapshot(top);
    test::Command command = passwd_on_terminal();
    command.environment = test::setting_at(named.string());
    test::Pty pty(command);
    int status = 0;
    if (attack.during) {
        pty.read_until(test::text::new_password);
        attack.during(*this);
        pty.type("n3w\r");
        pty.read_until(test::text::retype);
        pty.type("n3w\r");
    } else {
        // A run that asks instead of refusing would wait for ever.
        pty.read_until(attack.told);
    }
    pty.read_to_end();
    status = pty.wait();
    EXPECT_NE(pty.screen().find(attack.told), std::string::npos) << pty.screen();
    const bool changed = !attack.changed.empty() && attack.told == test::text::changed;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (changed ? 0 : 1)) << pty.screen();
    auto after = test::snapshot(top);
    for (const std::string& entry : attack.changed) {
        before.erase(entry);
        after.erase(entry);
    }
    EXPECT_EQ(after, before);
    if (changed) {
        EXPECT_NE(pty.screen().find(attack.told + (top / "checked/password.hash").string()), std::string::npos)
            << pty.screen();
    }
}

INSTANTIATE_TEST_SUITE_P(Hostile, Attacks, testing::ValuesIn(attacks),
                         [](const auto& info) { return std::string(info.param.name); });

// While another run holds the lock, the wait is told once and any of the
// ending signals, Ctrl-C typed first, ends it with nothing changed.
TEST_F(Attacked, WaitForTheLockEndsOnASignal) {
    const fs::path lock = tree.setting.string() + ".lock";
    const int held = open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const auto before = test::snapshot(top);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal_number));
        test::Pty pty(passwd_on_terminal("w41ted\n", {"--stdin"}), {true, false, true});
        pty.read_until(test::text::waiting + tree.setting.string() + "\r\n");
        if (signal_number == SIGINT) {
            pty.type("\x03");
        } else {
            kill(pty.pid(), signal_number);
        }
        pty.read_to_end();
        const int status = pty.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << pty.screen();
        EXPECT_EQ(pty.screen().find("changed in"), std::string::npos) << pty.screen();
        EXPECT_EQ(test::snapshot(top), before);
    }
    close(held);
}

struct Home {
    const char* name;
    // Sets up the folders and returns the setting; empty without the power.
    std::function<fs::path(Attacked&)> make;
    bool as_nobody;
};

void PrintTo(const Home& value, std::ostream* out) { *out << value.name; }

bool chown_all(const std::vector<fs::path>& paths, uid_t uid, gid_t gid, mode_t mode) {
    for (const fs::path& path : paths) {
        if (chown(path.c_str(), uid, gid) != 0 || chmod(path.c_str(), mode) != 0) {
            return false;
        }
    }
    return true;
}

const Home homes[] = {
    {"RootsOwnFolders",
     [](Attacked& a) {
         const fs::path folder = a.top / "etc/pwprompt";
         return chown_all({a.top / "etc", folder}, 0, 0, 0755) ? a.tree.setting : fs::path();
     },
     false},
    {"TreeUnderTmp", [](Attacked& a) { return a.tree.setting; }, false},
    // Debian's /usr/local and the folders in it: root:staff 2775.
    {"AdministratorsFolders",
     [](Attacked& a) {
         const group* staff = getgrnam("staff");
         const gid_t gid = staff != nullptr ? staff->gr_gid : (nobody() != nullptr ? nobody()->pw_gid : 0);
         const fs::path local = a.top / "usr/local";
         fs::create_directories(local / "etc/pwprompt");
         test::write_setting(local / "etc/pwprompt/password.hash", old_hash);
         return chown_all({a.top / "usr", local, local / "etc", local / "etc/pwprompt"}, 0, gid, 02775)
                    ? local / "etc/pwprompt/password.hash"
                    : fs::path();
     },
     false},
    // The program's own tree in a user's folder, run by that user.
    {"OwnTreeInAUsersFolder",
     [](Attacked& a) {
         const fs::path home = a.top / "home/nobody";
         fs::create_directories(home / "etc/pwprompt");
         test::write_setting(home / "etc/pwprompt/password.hash", old_hash);
         if (nobody() == nullptr || chmod(a.top.c_str(), 0755) != 0 ||
             !chown_all({a.top / "home"}, 0, 0, 0755) ||
             !chown_all({home, home / "etc", home / "etc/pwprompt", home / "etc/pwprompt/password.hash"},
                        nobody()->pw_uid, nobody()->pw_gid, 0755) ||
             chmod((home / "etc/pwprompt/password.hash").c_str(), 0644) != 0) {
             return fs::path();
         }
         return home / "etc/pwprompt/password.hash";
     },
     true},
};

class WhereSettingsLive : public Attacked, public testing::WithParamInterface<Home> {};

// No false refusal: set there, and then accepted by pwprompt.
TEST_P(WhereSettingsLive, TheChangeIsMadeAndAccepted) {
    const fs::path file = GetParam().make(*this);
    if (file.empty()) {
        GTEST_SKIP() << "needs root, to give folders to root, staff and nobody";
    }
    std::vector<std::string> as_user;
    if (GetParam().as_nobody) {
        as_user = {"setpriv", "--reuid=" + std::to_string(nobody()->pw_uid),
                   "--regid=" + std::to_string(nobody()->pw_gid), "--clear-groups"};
    }
    test::Command change = passwd("Hq5&Dw9Nr3-Yx\n");
    change.argv.insert(change.argv.begin(), as_user.begin(), as_user.end());
    change.environment = test::setting_at(file.string());
    const test::Result result = test::run(change);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, test::text::changed + file.string() + "\n");
    test::Command ask{as_user, "Hq5&Dw9Nr3-Yx\n", test::setting_at(file.string())};
    ask.argv.push_back(tree.pwprompt.string());
    const test::Result asked = test::run(ask);
    EXPECT_NE(asked.out.find(test::text::right), std::string::npos) << asked.err;
}

INSTANTIATE_TEST_SUITE_P(Trusted, WhereSettingsLive, testing::ValuesIn(homes),
                         [](const auto& info) { return std::string(info.param.name); });

// Hashes from Debian's reference argon2 command, in PHC form.
TEST(Interoperability, ReferenceToolHashesAreAccepted) {
    if (std::system("command -v argon2 >/dev/null") != 0) {
        GTEST_SKIP() << "argon2 command not installed";
    }
    for (const char* options : {"-t 2 -m 12 -p 1", "-t 1 -m 12 -p 4", "-t 1 -m 10 -p 1 -l 64"}) {
        const test::TempDir dir;
        const auto file = dir.path() / "password.hash";
        const std::string make = "printf 583104 | argon2 reference-salt -id -e "s + options + " > " + file.string();
        ASSERT_EQ(std::system(make.c_str()), 0);
        for (const auto& [word, result] : {std::pair{"583104", test::text::right}, {"583105", test::text::wrong}}) {
            const test::Result run =
                test::run(test::Command{{PWPROMPT_BIN}, word + "\n"s, test::setting_at(file.string())});
            EXPECT_EQ(run.out.rfind(test::text::prompt + result + "\n", 0), 0u) << options << run.err;
        }
    }
}

}  // namespace
