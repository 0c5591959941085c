// pwprompt-passwd's Windows setting code, under Wine: the lock, the
// replacement of the file, links, pipes from the command interpreter and the
// system's own messages. Natively each case skips.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "process.hpp"
#include "memory_scan.hpp"
#include "pty.hpp"
#include "strengths.hpp"
#include "target.hpp"
#include "texts.hpp"

namespace {

namespace fs = std::filesystem;

struct OnWindows : testing::Test {
    test::TempDir dir;
    fs::path setting = dir.path() / "password.hash";
    const std::string old_hash = test::cheap_hash("583104");
    const std::string old_content = old_hash + "\n";

    void SetUp() override {
        if (!test::target().windows) {
            GTEST_SKIP() << "the Windows build's own code; run by scripts/test-windows under Wine";
        }
        test::write_setting(setting, old_hash);
    }
    test::Command passwd(const std::string& input, const fs::path& file) const {
        std::vector<std::string> argv = test::target().passwd_argv;
        argv.emplace_back("--stdin");
        return test::Command{argv, input, test::setting_at(test::target().path(file))};
    }
    // The command interpreter's view of a file's attributes, such as "A   H".
    std::string attributes(const fs::path& file) const {
        const auto result = test::run(test::Command{{test::target().argv[0], "cmd", "/c", "attrib",
                                                     test::target().path(file)}});
        return result.out.substr(0, result.out.find(test::target().path(file)));
    }
    bool accepts(const std::string& word) const {
        const auto result =
            test::run(test::Command{test::target().argv, word + "\n", test::setting_at(test::target().path(setting))});
        return result.out.find(test::text::right) != std::string::npos;
    }
};

struct Obstacle {
    const char* name;
    std::function<fs::path(const fs::path& setting)> set_up;  // returns the setting to name
    const char* reason;  // after "pwprompt-passwd: <path>: "
    bool names_the_lock;
};

void PrintTo(const Obstacle& value, std::ostream* out) { *out << value.name; }

const Obstacle obstacles[] = {
    {"FolderAtTheLocksName",
     [](const fs::path& setting) {
         fs::create_directory(setting.string() + ".lock");
         return setting;
     },
     "is a folder, where the lock of the setting must go; nothing was changed", true},
    {"FolderThatCannotBeWritten",
     [](const fs::path& setting) {
         fs::permissions(setting, fs::perms(0666));
         fs::permissions(setting.parent_path(), fs::perms(0555));
         return setting;
     },
     "its folder cannot be written: ", false},
    {"MissingFolder", [](const fs::path& setting) { return setting.parent_path() / "gone" / "password.hash"; },
     "its folder does not exist", false},
};

class LockObstacle : public OnWindows, public testing::WithParamInterface<Obstacle> {};

// Refused at once, before any password is read, and nothing is changed.
TEST_P(LockObstacle, IsRefusedAtOnce) {
    if (std::string(GetParam().name) == "FolderThatCannotBeWritten" && geteuid() == 0) {
        GTEST_SKIP() << "as root, Wine writes any folder, and it models no access control lists";
    }
    const fs::path named = GetParam().set_up(setting);
    const test::Result result = test::run(passwd("n3w-Pass\n", named));
    fs::permissions(dir.path(), fs::perms(0755));
    const std::string shown = test::target().path(GetParam().names_the_lock ? fs::path(named.string() + ".lock") : named);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err.rfind("pwprompt-passwd: " + shown + ": " + GetParam().reason, 0), 0u) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_EQ(test::read_file(setting), old_content);
}

INSTANTIATE_TEST_SUITE_P(Windows, LockObstacle, testing::ValuesIn(obstacles),
                         [](const auto& info) { return std::string(info.param.name); });

// Who besides the user could have changed the setting, as Wine shows a
// file's mode in its access list (anyone's write bits become an entry for
// Everyone that lets them write it), and a file of another Unix user as one
// that ANONYMOUS LOGON owns.
struct Rights {
    const char* name;
    fs::perms file_mode;
    fs::perms folder_mode;
    bool others_own_it;  // the place named: another Unix user's
    const char* refusal;  // after "pwprompt: <place>: ", the place's path as %s; nothing when accepted
    bool folder_named;
};

void PrintTo(const Rights& value, std::ostream* out) { *out << value.name; }

const Rights rights[] = {
    {"CleanSettingInCleanFolder", fs::perms(0644), fs::perms(0755), false, nullptr, false},
    {"AnyoneWritesTheSetting", fs::perms(0666), fs::perms(0755), false,
     "Everyone may write it through its access list, and so could have changed it; mend with icacls \"%s\" "
     "/remove:g \"Everyone\", or on its Security tab, or set the password again with pwprompt-passwd",
     false},
    {"AnyoneWritesItsFolder", fs::perms(0644), fs::perms(0777), false,
     "Everyone may add or remove files in it through its access list, and so change the setting; mend with "
     "icacls \"%s\" /remove:g \"Everyone\", or on its Security tab",
     true},
    {"AnotherOwnsTheSetting", fs::perms(0644), fs::perms(0755), true,
     "NT AUTHORITY\\ANONYMOUS LOGON owns it, and so could have changed it; only ", false},
    {"AnotherOwnsItsFolder", fs::perms(0644), fs::perms(0755), true,
     "NT AUTHORITY\\ANONYMOUS LOGON owns it, and so could change the setting; only ", true},
};

class SettingRights : public OnWindows, public testing::WithParamInterface<Rights> {
protected:
    void SetUp() override {
        OnWindows::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (GetParam().others_own_it && geteuid() != 0) {
            GTEST_SKIP() << "needs root, to give the setting to another Unix user";
        }
        fs::permissions(setting, GetParam().file_mode);
        fs::permissions(dir.path(), GetParam().folder_mode);
        if (GetParam().others_own_it) {
            const fs::path owned = GetParam().folder_named ? dir.path() : setting;
            ASSERT_EQ(chown(owned.c_str(), 54321, static_cast<gid_t>(-1)), 0);
        }
    }
    // The refusal's text for the place it names.
    std::string refusal() const {
        std::string text = GetParam().refusal;
        const std::string place = test::target().path(GetParam().folder_named ? dir.path() : setting);
        const auto at = text.find("%s");
        return at == std::string::npos ? text : text.replace(at, 2, place);
    }
};

// Refused before the prompt, with the place named and a command that mends
// it; accepted when only the user may change it.
TEST_P(SettingRights, PwpromptJudgesTheSettingAndItsFolder) {
    const test::Result result =
        test::run(test::Command{test::target().argv, "583104\n", test::setting_at(test::target().path(setting))});
    if (GetParam().refusal == nullptr) {
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_NE(result.out.find(test::text::right), std::string::npos) << result.out << result.err;
        return;
    }
    const std::string place = test::target().path(GetParam().folder_named ? dir.path() : setting);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out.find("Please enter"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.rfind("pwprompt: " + place + ": " + refusal(), 0), 0u) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
}

// A setting that others could change is replaced by one that only the user,
// SYSTEM and Administrators may change, as pwprompt accepts it, and the
// change says who no longer can; a folder that others could write is
// refused, with nothing changed.
TEST_P(SettingRights, PasswdWritesASettingOnlyTheUserMayChange) {
    // Strong, so that no warning comes before the line looked for.
    const std::string password = "Tq8vLz2mRw9pXeKb";
    const test::Result result = test::run(passwd(password + "\n", setting));
    if (GetParam().folder_named) {
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err.rfind("pwprompt-passwd: " + test::target().path(dir.path()) + ": " + refusal(), 0), 0u)
            << result.err;
        EXPECT_EQ(test::read_file(setting), old_content);
        return;
    }
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::string shown = test::target().path(setting);
    const std::string replaced = GetParam().refusal == nullptr ? ""
                                 : GetParam().others_own_it
                                     ? "pwprompt-passwd: " + shown + ": NT AUTHORITY\\ANONYMOUS LOGON owns it; they no longer can\r\n"
                                     : "pwprompt-passwd: " + shown + ": Everyone may write it through its access list; they no longer can\r\n";
    EXPECT_EQ(result.err, replaced);
    EXPECT_EQ(fs::status(setting).permissions() & fs::perms(0022), fs::perms::none);
    EXPECT_EQ(fs::status(setting).permissions() & fs::perms::others_read, fs::perms::others_read);
    EXPECT_TRUE(accepts(password));
}

INSTANTIATE_TEST_SUITE_P(Windows, SettingRights, testing::ValuesIn(rights),
                         [](const auto& info) { return std::string(info.param.name); });

// Another program holding the lock open: the change waits, says so once,
// and Ctrl+C ends it with nothing changed.
TEST_F(OnWindows, HeldLockWaitsAndCtrlCCancels) {
    const std::string lock = test::target().path(setting.string() + ".lock");
    test::Pty holder(test::Command{{test::target().argv[0], "cmd", "/c", "pause > " + lock}});
    // Its pause writes into the lock, so only the file shows that it holds it.
    for (int tries = 0; tries < 600 && !fs::exists(setting.string() + ".lock"); ++tries) {
        usleep(50000);
    }
    test::Command command = passwd("", setting);
    test::Pty pty(command);
    ASSERT_TRUE(pty.wait_for_mode(test::echo_off));
    // --stdin on a console asks twice, as the console path does.
    pty.type("n3w-Pass\r");
    pty.read_until(test::text::retype);
    pty.type("n3w-Pass\r");
    pty.read_until("(Ctrl+C cancels)");
    pty.type("\x03");
    pty.read_until("nothing was changed");
    // A console of its own, as on a double-click: it waits for a key.
    pty.read_until(test::text::pause_begins);
    pty.type("x");
    pty.read_to_end();
    const int status = pty.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << pty.screen();
    EXPECT_EQ(pty.text().find("waiting", pty.text().find("waiting") + 1), std::string::npos) << "said once";
    holder.type("x");
    holder.read_to_end();
    EXPECT_EQ(test::read_file(setting), old_content);
    EXPECT_FALSE(fs::exists(setting.string() + ".new"));
}

TEST_F(OnWindows, ReplacementKeepsTheFilesAttributes) {
    test::run(test::Command{{test::target().argv[0], "cmd", "/c", "attrib", "+h", test::target().path(setting)}});
    const std::string before = attributes(setting);
    ASSERT_NE(before.find('H'), std::string::npos) << before;
    const test::Result result = test::run(passwd("n3w-Pass\n", setting));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(attributes(setting), before);
    EXPECT_TRUE(accepts("n3w-Pass"));
}

TEST_F(OnWindows, LinkStaysAndItsTargetIsReplaced) {
    GTEST_SKIP() << "Wine shows a Unix symbolic link to Windows programs as the file it ends at, and makes "
                    "no Windows links; the replacement goes over the link itself";
    const fs::path link = dir.path() / "link.hash";
    fs::create_symlink(setting, link);
    const test::Result result = test::run(passwd("n3w-Pass\n", link));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(accepts("n3w-Pass"));
}

// UTF-8 straight into the pipe is taken; the command interpreter's echo
// writes its console's code page, which is refused with a way out.
TEST_F(OnWindows, PipeIsTakenOnlyInUtf8) {
    const std::string password = "Gr\xc3\xbc\xc3\x9f" "e-\xe5\xaf\x86\xe7\xa0\x81";
    const test::Result utf8 = test::run(passwd(password + "\n", setting));
    ASSERT_EQ(utf8.exit_code, 0) << utf8.err;
    EXPECT_TRUE(accepts(password));
    const std::string now = test::read_file(setting);

    std::vector<std::string> argv = test::target().passwd_argv;
    const std::string program = test::target().path(argv.back());
    test::Command command{{argv[0], "cmd", "/c", "echo \xc3\xa4| " + program + " --stdin"}, "",
                          test::setting_at(test::target().path(setting))};
    test::Pty pty(command);
    pty.read_until("or run chcp 65001 first");
    pty.read_to_end();
    // The console wraps the line; its start and end are each on one row.
    EXPECT_NE(pty.text().find("pwprompt-passwd: standard input is not UTF-8 but"), std::string::npos) << pty.screen();
    const int status = pty.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << pty.screen();
    EXPECT_EQ(test::read_file(setting), now);
}

// The system's text for an error comes in the user's language, readable.
TEST_F(OnWindows, SystemMessageInTheUsersLanguage) {
    if (std::setlocale(LC_ALL, "ru_RU.UTF-8") == nullptr) {
        GTEST_SKIP() << "the locale ru_RU.UTF-8 is not generated here";
    }
    std::setlocale(LC_ALL, "C");
    test::Command command = passwd("n3w-Pass\n", dir.path() / "bad<name" / "password.hash");
    command.environment.emplace_back("LANG", "ru_RU.UTF-8");
    const test::Result result = test::run(command);
    EXPECT_EQ(result.exit_code, 1);
    // Wine's Russian for "Invalid name."
    EXPECT_NE(result.err.find(": its folder cannot be written: \xd0\x9d\xd0\xb5\xd0\xb2\xd0\xb5\xd1\x80\xd0\xbd\xd0\xbe\xd0\xb5"),
              std::string::npos)
        << result.err;
}

// The table's passwords, but for those that only Linux has a word list for.
std::vector<test::Strength> windows_strengths() {
    std::vector<test::Strength> rows;
    for (const auto& row : test::strengths) {
        if (!row.without_word_list) {
            rows.push_back(row);
        }
    }
    return rows;
}

// The warning as the console shows it, from its start to the program's next
// line; empty if the program broke it. Every row of it but the last fills
// the console's 80 columns: the console wrapped it there.
std::string console_warning(const std::string& text) {
    // It ends where the program's next line begins: the choice to keep the
    // password or type another.
    const auto start = text.find(test::weak_lead);
    const auto next = start == std::string::npos ? start : text.find("pwprompt-passwd: ", start + 1);
    if (start == std::string::npos || next == std::string::npos) {
        return {};
    }
    std::vector<std::string> rows;
    std::istringstream shown(text.substr(start, next - start));
    for (std::string row; std::getline(shown, row);) {
        row.erase(row.find_last_not_of('\r') + 1);
        if (!row.empty()) {
            rows.push_back(row);
        }
    }
    std::string line;
    for (const auto& row : rows) {
        if (!line.empty() && line.size() % 80 != 0) {
            return {};
        }
        line += row;
    }
    return line.erase(line.find_last_not_of(' ') + 1);
}

// The same guesser as on Linux, and no policy library: each weak password is
// named with the guesser's words alone, on one line, and set anyway.
class WindowsStrength : public OnWindows, public testing::WithParamInterface<test::Strength> {
protected:
    void expect_warning(const std::string& said) const {
        if (GetParam().found == nullptr) {
            EXPECT_EQ(said.find("warning"), std::string::npos) << said;
            return;
        }
        const std::string line = test::warning_line(said);
        EXPECT_EQ(test::reasons_named(line), GetParam().found) << said;
        EXPECT_TRUE(test::within_a_week(line)) << line;
    }
};

TEST_P(WindowsStrength, FromAPipeTheWarningIsOneLine) {
    const auto result = test::run(passwd(std::string(GetParam().password) + "\n", setting));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    expect_warning(result.err);
    if (GetParam().found != nullptr) {
        EXPECT_EQ(result.err, test::warning_line(result.err) + "\r\n");
    }
    EXPECT_TRUE(accepts(GetParam().password));
}

TEST_P(WindowsStrength, OnTheConsoleTheWarningIsOneLine) {
    std::vector<std::string> argv = test::target().passwd_argv;
    test::Pty pty(test::Command{argv, "", test::setting_at(test::target().path(setting))});
    ASSERT_TRUE(pty.wait_for_mode(test::echo_off));
    pty.type(std::string(GetParam().password) + "\r");
    pty.read_until(test::text::retype);
    pty.type(std::string(GetParam().password) + "\r");
    pty.read_until(test::text::pause_begins);
    pty.type("x");
    pty.read_to_end();
    const int status = pty.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pty.screen();
    const std::string text = pty.text();
    if (GetParam().found == nullptr) {
        EXPECT_EQ(text.find("warning"), std::string::npos) << text;
    } else {
        const std::string line = console_warning(text);
        EXPECT_EQ(test::reasons_named(line), GetParam().found) << text;
        EXPECT_TRUE(test::within_a_week(line)) << text;
    }
    EXPECT_TRUE(accepts(GetParam().password));
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowsStrength, testing::ValuesIn(windows_strengths()),
                         [](const auto& info) { return std::string(info.param.name); });

// The guesser runs inside pwprompt-passwd.exe, not in a child process as on
// Linux: once the password is set and the program waits for a key, no copy
// of it is left in the memory of the program's process.
TEST_F(OnWindows, NoCopyOfTheCheckedPasswordAfterTheChange) {
    const std::string password = "Quokka1987sunset";
    test::Pty pty(test::Command{test::target().passwd_argv, "", test::setting_at(test::target().path(setting))});
    ASSERT_TRUE(pty.wait_for_mode(test::echo_off));
    pty.type(password + "\r");
    pty.read_until(test::text::retype);
    pty.type(password + "\r");
    pty.read_until(test::text::pause_begins);
    const std::string memory = test::writable_memory(pty.pid());
    EXPECT_NE(memory.find(test::target().path(setting)), std::string::npos);
    EXPECT_EQ(memory.find(password), std::string::npos);
    pty.type("x");
    pty.read_to_end();
    pty.wait();
}

// For each of the table's passwords, the Windows build names what the Linux
// build names, the Linux policy's reason aside.
TEST_F(OnWindows, WarningNamesWhatLinuxNames) {
    const test::Tree linux;
    for (const auto& row : windows_strengths()) {
        SCOPED_TRACE(row.password);
        const std::string input = std::string(row.password) + "\n";
        const auto windows = test::run(passwd(input, setting));
        const auto native = test::run(test::Command{{linux.passwd.string(), "--stdin"}, input, linux.own_setting()});
        ASSERT_EQ(windows.exit_code, 0) << windows.err;
        ASSERT_EQ(native.exit_code, 0) << native.err;
        const std::string named = test::reasons_named(test::warning_line(windows.err));
        const std::string linux_named = test::reasons_named(test::warning_line(native.err));
        EXPECT_EQ(named.empty(), linux_named.empty()) << windows.err << native.err;
        EXPECT_EQ(linux_named.rfind(named, 0), 0u) << windows.err << native.err;
        const std::string policy = linux_named.substr(std::min(named.size(), linux_named.size()));
        EXPECT_TRUE(policy.empty() || policy.rfind(", ", 0) == 0) << native.err;
    }
}

}  // namespace
