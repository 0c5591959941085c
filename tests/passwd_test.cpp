// pwprompt-passwd, in a copied install tree: the new password takes effect,
// and a refused or failed change leaves the old setting byte for byte.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "process.hpp"
#include "pty.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string old_hash = test::cheap_hash("583104");

struct Installed : testing::Test {
    test::Tree tree;
    void SetUp() override { test::write_setting(tree.setting, old_hash); }

    // pwprompt-passwd of the tree, writing the tree's own setting.
    test::Command passwd(const std::string& input) const {
        return test::Command{{tree.passwd.string()}, input, tree.own_setting()};
    }
    test::Result set_password(const std::string& input) const { return test::run(passwd(input)); }
    bool accepts(const std::string& word) const {
        const auto result = test::run(test::Command{{tree.pwprompt.string()}, word + "\n", tree.own_setting()});
        return result.out.find("successful!") != std::string::npos;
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
    const test::Result result = set_password("n3w-Pa$$\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(accepts("n3w-Pa$$"));
    EXPECT_FALSE(accepts("583104"));
    expect_no_leftovers();
    // Only the hash is stored, at the interactive limits.
    const std::string stored = test::read_file(tree.setting);
    EXPECT_EQ(stored.rfind("$argon2id$v=19$m=65536,t=2,p=1$", 0), 0u) << stored;
    EXPECT_EQ(stored.find("n3w-Pa$$"), std::string::npos);
}

TEST_F(Installed, WritesTheFileThatTheEnvironmentNames) {
    const fs::path other = tree.dir.path() / "other.hash";
    test::Command command{{tree.passwd.string()}, "elsewhere\n", test::setting_at(other.string())};
    ASSERT_EQ(test::run(command).exit_code, 0);
    expect_unchanged();
    command = test::Command{{tree.pwprompt.string()}, "elsewhere\n", test::setting_at(other.string())};
    EXPECT_NE(test::run(command).out.find("successful!"), std::string::npos);
}

struct Refusal {
    const char* name;
    std::string input;
    const char* message;
};

void PrintTo(const Refusal& value, std::ostream* out) { *out << value.name; }

const Refusal refusals[] = {
    {"EndOfInput", "", "pwprompt-passwd: no password given: end of input\n"},
    {"Empty", "\n", "pwprompt-passwd: the password is empty\n"},
    {"Blank", "two words\n", "pwprompt-passwd: the password holds white space, which pwprompt cannot read\n"},
    {"Tab", "\tlead\n", "pwprompt-passwd: the password holds white space, which pwprompt cannot read\n"},
    {"CarriageReturn", "dos\r\n", "pwprompt-passwd: the password holds white space, which pwprompt cannot read\n"},
    {"VerticalTab", "a\vb\n", "pwprompt-passwd: the password holds white space, which pwprompt cannot read\n"},
    {"TooLong", std::string(1025, 'k') + "\n", "pwprompt-passwd: the password is longer than 1024 bytes\n"},
    {"FarTooLong", std::string(1 << 20, 'k'), "pwprompt-passwd: the password is longer than 1024 bytes\n"},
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

TEST_F(Installed, LongestPasswordIsTaken) {
    const std::string longest(1024, 'k');
    ASSERT_EQ(set_password(longest + "\n").exit_code, 0);
    EXPECT_TRUE(accepts(longest));
}

TEST_F(Installed, FailedWriteKeepsTheOldSetting) {
    test::Command command = passwd("n3w\n");
    command.limits = {"-f", "0"};
    const test::Result result = test::run(command);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err.rfind("pwprompt-passwd: " + tree.setting.string() + ": File too large", 0), 0u)
        << result.err;
    expect_unchanged();
}

TEST_F(Installed, MissingFolderIsReported) {
    const fs::path nowhere = tree.dir.path() / "no/such/folder/password.hash";
    const test::Result result =
        test::run(test::Command{{tree.passwd.string()}, "n3w\n", test::setting_at(nowhere.string())});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "pwprompt-passwd: " + nowhere.parent_path().string() + ": No such file or directory\n");
}

TEST_F(Installed, KeepsPermissionBitsButNeverWorldWritable) {
    const std::pair<fs::perms, fs::perms> cases[] = {
        {fs::perms(0600), fs::perms(0600)},
        {fs::perms(0640), fs::perms(0640)},
        {fs::perms(0666), fs::perms(0664)},
    };
    for (const auto& [before, after] : cases) {
        fs::permissions(tree.setting, before);
        ASSERT_EQ(set_password("n3w\n").exit_code, 0);
        EXPECT_EQ(fs::status(tree.setting).permissions(), after);
    }
    fs::remove(tree.setting);
    ASSERT_EQ(set_password("n3w\n").exit_code, 0);
    EXPECT_EQ(fs::status(tree.setting).permissions(), fs::perms(0644));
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

TEST_F(Installed, Arguments) {
    const test::Result help = test::run(test::Command{{tree.passwd.string(), "--help"}});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("usage: pwprompt-passwd\n", 0), 0u);
    const test::Result other = test::run(test::Command{{tree.passwd.string(), "583104"}, "x\n"});
    EXPECT_EQ(other.exit_code, 2);
    EXPECT_EQ(other.out, "");
    EXPECT_EQ(other.err.find("583104"), std::string::npos) << "an argument may be a password: never echo it";
    expect_unchanged();
}

class OnATerminal : public Installed {
protected:
    // Types the two answers; returns the wait status.
    int type_twice(test::Pty& pty, const std::string& first, const std::string& second) {
        pty.read_until("New password: ");
        EXPECT_TRUE(pty.wait_for_mode(test::echo_off));
        pty.type(first + "\r");
        pty.read_until("Retype new password: ");
        EXPECT_TRUE(pty.wait_for_mode(test::echo_off));
        pty.type(second + "\r");
        pty.read_to_end();
        return pty.wait();
    }
};

TEST_F(OnATerminal, AsksTwiceWithTheTypingHidden) {
    test::Pty pty(passwd(""));
    const int status = type_twice(pty, "t3rminal", "t3rminal");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pty.screen();
    EXPECT_EQ(pty.screen().rfind("New password: \r\nRetype new password: \r\n", 0), 0u) << pty.screen();
    EXPECT_EQ(pty.screen().find("t3rminal"), std::string::npos);
    EXPECT_TRUE(test::same_mode(pty.mode(), pty.mode_at_start()));
    EXPECT_TRUE(accepts("t3rminal"));
}

TEST_F(OnATerminal, MismatchChangesNothing) {
    test::Pty pty(passwd(""));
    const int status = type_twice(pty, "t3rminal", "t3rminaI");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(pty.screen(), "New password: \r\nRetype new password: \r\npwprompt-passwd: the passwords do not match\r\n");
    EXPECT_TRUE(test::same_mode(pty.mode(), pty.mode_at_start()));
    expect_unchanged();
}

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
        for (const auto& [word, result] : {std::pair{"583104", "successful!"}, {"583105", "failed!"}}) {
            const test::Result run =
                test::run(test::Command{{PWPROMPT_BIN}, word + "\n"s, test::setting_at(file.string())});
            EXPECT_EQ(run.out.rfind("Please enter your pwd >> "s + result + "\n", 0), 0u) << options << run.err;
        }
    }
}

}  // namespace
