// pwprompt installed setgid to a group that alone may read the setting, run
// by another user: it judges with the setting it could not read itself, and
// holds the group no longer than reading the setting takes.

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "powers.hpp"
#include "process.hpp"
#include "pty.hpp"
#include "texts.hpp"

namespace {

namespace fs = std::filesystem;

const std::string& test_group = test::protecting_group_name;

struct Protected : testing::Test {
    test::Tree tree;
    const passwd* nobody = getpwnam("nobody");
    gid_t group = 0;
    fs::path own_setting = tree.dir.path() / "own.hash";

    void SetUp() override {
        if (nobody == nullptr || !test::can_run_as(nobody->pw_uid, nobody->pw_gid)) {
            GTEST_SKIP() << "needs to run the programs as the user nobody, which this process may not";
        }
        const std::string cannot = test::protect(tree, "583104", group);
        if (!cannot.empty()) {
            GTEST_SKIP() << cannot;
        }
        // A setting the user may write, to name through the environment.
        test::write_setting(own_setting, test::cheap_hash("m1ne"));
        ASSERT_EQ(chown(own_setting.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }

    // The command run as nobody, with nobody's own group alone.
    test::Command as_nobody(std::vector<std::string> words, std::string input = {},
                            test::Command::Environment environment = {}) const {
        std::vector<std::string> argv{"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                      "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"};
        argv.insert(argv.end(), words.begin(), words.end());
        const auto setting = tree.own_setting();
        environment.insert(environment.end(), setting.begin(), setting.end());
        return test::Command{argv, std::move(input), std::move(environment)};
    }
};

TEST_F(Protected, TheUserCannotReadTheSetting) {
    const auto result = test::run(as_nobody({"cat", tree.setting.string()}));
    EXPECT_NE(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
}

struct Answer {
    const char* name;
    const char* word;
    bool named_own_setting;  // PWPROMPT_HASH_FILE names the user's own setting
    std::string result;
};

void PrintTo(const Answer& value, std::ostream* out) { *out << value.name; }

const Answer answers[] = {
    {"Right", "583104", false, test::text::right},
    {"Wrong", "583105", false, test::text::wrong},
    {"RightWhileTheEnvironmentNamesAnother", "583104", true, test::text::right},
    {"RightForTheSettingTheEnvironmentNames", "m1ne", true, test::text::wrong},
};

class Judged : public Protected, public testing::WithParamInterface<Answer> {};

// Only the protected setting judges: the environment cannot swap in one the
// user wrote.
TEST_P(Judged, ByTheProtectedSettingAlone) {
    test::Command::Environment environment;
    if (GetParam().named_own_setting) {
        environment.emplace_back("PWPROMPT_HASH_FILE", own_setting.string());
    }
    const auto result = test::run(as_nobody({tree.pwprompt.string()}, std::string(GetParam().word) + "\n", environment));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, test::text::prompt + GetParam().result + "\n" + test::text::pause + "\n");
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Setgid, Judged, testing::ValuesIn(answers),
                         [](const auto& info) { return std::string(info.param.name); });

// The ids on one line of the process's status, "Uid:" or "Gid:".
std::vector<unsigned> ids_of(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::vector<unsigned> ids;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) {
            std::istringstream fields(line.substr(field.size()));
            for (unsigned id = 0; fields >> id;) {
                ids.push_back(id);
            }
        }
    }
    return ids;
}

// Every id on that line of the status is the caller's while the person is
// asked; then the dialogue runs to its end, the pause as the caller too.
void expect_caller_alone_at_the_prompt(const test::Command& command, const std::string& field, unsigned caller) {
    test::Pty pty(command);
    pty.read_until(test::text::prompt);
    const std::vector<unsigned> asked = ids_of(pty.pid(), field);
    ASSERT_EQ(asked.size(), 4u);
    for (const unsigned id : asked) {
        EXPECT_EQ(id, caller);
    }
    pty.type("583104\r");
    pty.read_until(test::text::right);
    pty.read_until(test::text::pause);
    pty.type("x");
    pty.read_to_end();
    const int status = pty.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pty.text();
}

// Real, effective, saved and file-system group, while the person is asked
// and while the pause waits.
TEST_F(Protected, TheGroupIsGoneBeforeThePrompt) {
    expect_caller_alone_at_the_prompt(as_nobody({tree.pwprompt.string()}), "Gid:", nobody->pw_gid);
}

struct Planted {
    const char* name;
    // Sets the scene and returns the program to run; empty to skip.
    std::function<fs::path(Protected&)> plant;
    // The place named after "the protected setting cannot be used: ".
    std::function<std::string(const Protected&)> told;
    const char* why = " is not root's";
};

constexpr const char* others_write = " may be written by a user other than root";

void PrintTo(const Planted& value, std::ostream* out) { *out << value.name; }

// The protected program, hard-linked into a tree of the user's, as a link
// kept from an earlier install or made where fs.protected_hardlinks is 0
// would be; its setting there as the user chose it.
fs::path linked_into_theirs(Protected& p, const std::function<void(const fs::path&)>& setting) {
    const fs::path theirs = p.tree.dir.path() / "theirs";
    fs::create_directories(theirs / "bin");
    fs::create_directories(theirs / "etc/pwprompt");
    if (link(p.tree.pwprompt.c_str(), (theirs / "bin/pwprompt").c_str()) != 0) {
        return {};
    }
    setting(theirs / "etc/pwprompt/password.hash");
    for (const fs::path& path : {theirs, theirs / "bin", theirs / "etc", theirs / "etc/pwprompt"}) {
        if (chown(path.c_str(), p.nobody->pw_uid, p.nobody->pw_gid) != 0) {
            return {};
        }
    }
    return theirs / "bin/pwprompt";
}

std::string theirs(const Protected& p) { return (p.tree.dir.path() / "theirs").string(); }

bool set_access_list(const fs::path& path, const std::string& entries) {
    return std::system(("setfacl -m " + entries + " " + path.string() + " 2>/dev/null").c_str()) == 0;
}

const Planted plantings[] = {
    // Each would tell what is there: a line count, a missing file, or
    // another protected setting's own verdict.
    {"TwoLinesInTheUsersTree",
     [](Protected& p) {
         return linked_into_theirs(p, [&](const fs::path& file) {
             test::write_setting(file, test::cheap_hash("583104") + "\n" + test::cheap_hash("583104"));
         });
     },
     theirs},
    {"NoSettingInTheUsersTree", [](Protected& p) { return linked_into_theirs(p, [](const fs::path&) {}); }, theirs},
    {"AnotherProtectedSettingThroughTheUsersTree",
     [](Protected& p) {
         return linked_into_theirs(p, [&](const fs::path& file) { fs::create_symlink(p.tree.setting, file); });
     },
     theirs},
    {"NoSettingInRootsTree", [](Protected& p) { return fs::remove(p.tree.setting) ? p.tree.pwprompt : fs::path(); },
     [](const Protected& p) { return p.tree.setting.string(); }, " cannot be read"},
    {"SettingTheUserMayWriteThroughAnAccessList",
     [](Protected& p) {
         return set_access_list(p.tree.setting, "u:" + std::to_string(p.nobody->pw_uid) + ":rw") ? p.tree.pwprompt
                                                                                                   : fs::path();
     },
     [](const Protected& p) { return p.tree.setting.string(); }, others_write},
    // The group alone may read it: nobody else, by an access list either.
    {"SettingTheUserMayReadThroughAnAccessList",
     [](Protected& p) {
         return set_access_list(p.tree.setting, "u:" + std::to_string(p.nobody->pw_uid) + ":r") ? p.tree.pwprompt
                                                                                                  : fs::path();
     },
     [](const Protected& p) { return p.tree.setting.string(); }, " may be read by a user outside its group"},
    {"TheUsersLinkToTheSetting",
     [](Protected& p) {
         const fs::path real = p.tree.setting.parent_path() / "real.hash";
         fs::rename(p.tree.setting, real);
         fs::create_symlink(real, p.tree.setting);
         return lchown(p.tree.setting.c_str(), p.nobody->pw_uid, p.nobody->pw_gid) == 0 ? p.tree.pwprompt
                                                                                        : fs::path();
     },
     [](const Protected& p) { return p.tree.setting.string(); }},
};

class PlantedForTheProtectedProgram : public Protected, public testing::WithParamInterface<Planted> {};

// With the group, only root's files are trusted, and every refusal reads
// alike, whatever lies beyond the place it names.
TEST_P(PlantedForTheProtectedProgram, IsRefusedTellingNothing) {
    const fs::path program = GetParam().plant(*this);
    if (program.empty()) {
        GTEST_SKIP() << "cannot set the scene here (a hard link, an owner, or setfacl)";
    }
    const auto result = test::run(as_nobody({program.string()}, "583104\n"));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(test::without_sanitizer_lines(result.err), "pwprompt: the protected setting cannot be used: " +
                                                             GetParam().told(*this) + GetParam().why + "\n");
}

INSTANTIATE_TEST_SUITE_P(Setgid, PlantedForTheProtectedProgram, testing::ValuesIn(plantings),
                         [](const auto& info) { return std::string(info.param.name); });

struct Untrusted {
    const char* name;
    // Sets the scene and returns the prefix to protect; empty to skip.
    std::function<fs::path(Protected&)> plant;
    // After "protect-install: <tree>/", with each % standing for the tree.
    const char* told;
};

void PrintTo(const Untrusted& value, std::ostream* out) { *out << value.name; }

// A copy of an interpreter and a file that only root may read, for links
// to point to.
fs::path vault(Protected& p) {
    const fs::path vault = p.tree.dir.path() / "vault";
    fs::create_directories(vault);
    fs::permissions(vault, fs::perms(0700));
    fs::copy_file("/bin/sh", vault / "sh", fs::copy_options::skip_existing);
    test::write_setting(vault / "secret", test::cheap_hash("583104"));
    fs::permissions(vault / "secret", fs::perms(0600));
    return vault;
}

fs::path linked(Protected& p, const fs::path& place, const fs::path& target) {
    fs::remove(place);
    fs::create_symlink(target, place);
    return p.tree.dir.path();
}

// A prefix of the user's, with a copy of the program and a setting.
fs::path users_prefix(Protected& p) {
    const fs::path prefix = p.tree.dir.path() / "theirs";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "etc/pwprompt");
    fs::copy_file(p.tree.pwprompt, prefix / "bin/pwprompt");
    test::write_setting(prefix / "etc/pwprompt/password.hash", test::cheap_hash("583104"));
    for (const fs::path& path : {prefix / "bin/pwprompt", prefix / "etc/pwprompt/password.hash", prefix,
                                 prefix / "bin", prefix / "etc", prefix / "etc/pwprompt"}) {
        if (lchown(path.c_str(), p.nobody->pw_uid, p.nobody->pw_gid) != 0) {
            return {};
        }
    }
    return prefix;
}

// The tree's var is the user's, and its lib a link of theirs to a folder
// of root's elsewhere, which protect-install would have given to the group.
fs::path users_var_linked_elsewhere(Protected& p) {
    const fs::path elsewhere = p.tree.dir.path() / "elsewhere";
    fs::create_directories(elsewhere / "pwprompt");
    const fs::path var = p.tree.dir.path() / "var";
    fs::remove_all(var / "lib");
    fs::create_symlink(elsewhere, var / "lib");
    return lchown((var / "lib").c_str(), p.nobody->pw_uid, p.nobody->pw_gid) == 0 &&
                   chown(var.c_str(), p.nobody->pw_uid, p.nobody->pw_gid) == 0
               ? p.tree.dir.path()
               : fs::path();
}

const Untrusted untrusted[] = {
    {"ProgramLinkedToAnInterpreter", [](Protected& p) { return linked(p, p.tree.pwprompt, vault(p) / "sh"); },
     "bin/pwprompt: is a link, which is followed by none of root's changes; nothing changed"},
    {"SettingLinkedToARootOnlyFile", [](Protected& p) { return linked(p, p.tree.setting, vault(p) / "secret"); },
     "etc/pwprompt/password.hash: is a link, which is followed by none of root's changes; nothing changed"},
    {"PrefixOfTheUsers", users_prefix,
     "theirs: user nobody owns this folder, and so could change what is installed there; only root may; nothing "
     "changed"},
    {"UsersVarWithALinkAtLib", users_var_linked_elsewhere,
     "var: user nobody owns this folder, and so could change what is installed there; only root may; nothing changed"},
    {"RecordsFolderALink",
     [](Protected& p) {
         const fs::path elsewhere = p.tree.dir.path() / "elsewhere";
         fs::create_directories(elsewhere);
         fs::remove(p.tree.state);
         fs::create_symlink(elsewhere, p.tree.state);
         return p.tree.dir.path();
     },
     "var/lib/pwprompt: is a link, which is followed by none of root's changes; nothing changed"},
    {"SettingWithASecondHardLink",
     [](Protected& p) {
         fs::create_hard_link(p.tree.setting, p.tree.dir.path() / "kept.hash");
         return p.tree.dir.path();
     },
     "etc/pwprompt/password.hash: has more than one hard link, any of which could be another's; nothing changed"},
    {"FolderAUserMayWriteThroughAnAccessList",
     [](Protected& p) {
         return set_access_list(p.tree.dir.path() / "etc", "u:nobody:rwx") ? p.tree.dir.path() : fs::path();
     },
     "etc: user nobody may write it through an access list, and so change what is installed there; mend with setfacl "
     "-b %/etc; nothing changed"},
    {"FolderAGroupMayWriteThroughAnAccessList",
     [](Protected& p) {
         return set_access_list(p.tree.dir.path() / "var/lib", "g:nogroup:rwx") ? p.tree.dir.path() : fs::path();
     },
     "var/lib: group nogroup may write it through an access list, and so change what is installed there; mend with "
     "setfacl -b %/var/lib; nothing changed"},
    {"FolderAnyoneMayWrite",
     [](Protected& p) {
         fs::permissions(p.tree.setting.parent_path(), fs::perms(01777));
         return p.tree.dir.path();
     },
     "etc/pwprompt: anyone may write this folder (mode 1777), and so change what is installed there; keep the setting "
     "in a folder of its own; nothing changed"},
    // Escaped on the terminal of root, who may have been given the name.
    {"ControlBytesInThePrefix", [](Protected& p) { return p.tree.dir.path() / "t\033]0;PWNED\a\n\xc2\x9b"; },
     "t\\033]0;PWNED\\007\\012\\302\\233: No such file or directory; nothing changed"},
};

class UntrustedByProtectInstall : public Protected, public testing::WithParamInterface<Untrusted> {};

std::string with_tree(std::string text, const fs::path& tree) {
    for (std::size_t at; (at = text.find('%')) != std::string::npos;) {
        text.replace(at, 1, tree.string());
    }
    return text;
}

// Root's tools run only from a build tree that no other user may change, so
// a build an ordinary user made, tested by root, cannot try them: the
// reason, for a skip, or nothing where they run.
std::string roots_tools_refused() {
    static const std::string why = [] {
        const auto result = test::run(test::Command{{PWPROMPT_BUILD_TREE "/admin/pwprompt-admin", "protect", "/nonexistent", "-"}});
        return result.err.find("root's tools run only from a build tree") == std::string::npos
                   ? std::string()
                   : std::string("root's tools refuse this build tree, which a user other than root may change; "
                                 "build it as root to try them");
    }();
    return why;
}

test::Result protect_install(const fs::path& prefix, const std::vector<std::string>& group = {test_group},
                             test::Command::Environment environment = {}) {
    std::vector<std::string> argv{"sh", PWPROMPT_PROTECT_INSTALL, "--build", PWPROMPT_BUILD_TREE, prefix.string()};
    argv.insert(argv.end(), group.begin(), group.end());
    return test::run(test::Command{argv, "", std::move(environment)});
}

// Root's protect-install refuses, before it changes anything, what a user
// could have set up to have another file protected.
TEST_P(UntrustedByProtectInstall, IsRefusedAndNothingChanges) {
    if (const std::string why = roots_tools_refused(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const fs::path prefix = GetParam().plant(*this);
    if (prefix.empty()) {
        GTEST_SKIP() << "cannot set the scene here (an owner or setfacl)";
    }
    const auto before = test::snapshot(tree.dir.path());
    const auto result = protect_install(prefix);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "protect-install: " + tree.dir.path().string() + "/" +
                              with_tree(GetParam().told, tree.dir.path()) + "\n");
    EXPECT_EQ(test::snapshot(tree.dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Setgid, UntrustedByProtectInstall, testing::ValuesIn(untrusted),
                         [](const auto& info) { return std::string(info.param.name); });

// A user who swaps a folder of theirs with a link to one of root's, again
// and again, never has root's folder protected: their folder on the way is
// refused each time.
TEST_F(Protected, ALinkSwappedInDuringProtectionIsNeverFollowed) {
    const fs::path outside = tree.dir.path() / "outside";
    fs::create_directories(outside);
    fs::permissions(outside, fs::perms(0755));
    const fs::path lib = tree.dir.path() / "var/lib";
    ASSERT_EQ(chown(lib.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    fs::create_symlink(outside, lib / "link");
    ASSERT_EQ(lchown((lib / "link").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // Exchanges var/lib/pwprompt and var/lib/link as the user, for as long
    // as the test runs.
    const pid_t swapper = fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        const std::string a = (lib / "pwprompt").string(), b = (lib / "link").string();
        if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) {
            _exit(1);
        }
        for (;;) {
            renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
        }
    }
    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto result = protect_install(tree.dir.path());
        EXPECT_EQ(result.exit_code, 1) << result.err;
    }
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    struct stat status {};
    ASSERT_EQ(stat(outside.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_gid, 0u);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
}

// Folders no other user may enter, as an install under root's umask 077
// would have made them: the protection cannot serve anyone, and the
// refusal names the folder to open.
TEST_F(Protected, FoldersNoUserMayEnterAreNamedWithTheMend) {
    if (const std::string why = roots_tools_refused(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    fs::permissions(tree.dir.path() / "bin", fs::perms(0700));
    const auto result = protect_install(tree.dir.path());
    EXPECT_EQ(result.exit_code, 1);
    const std::string bin = (tree.dir.path() / "bin").string();
    EXPECT_EQ(result.err, "protect-install: " + tree.pwprompt.string() +
                              ": a user other than root cannot run it (Permission denied); the protection is made, but "
                              "useless: " + bin + " lets no other user in (mode 0700); mend with chmod o+x " + bin + "\n");
    fs::permissions(tree.dir.path() / "bin", fs::perms(0755));
    const auto again = protect_install(tree.dir.path());
    EXPECT_EQ(again.exit_code, 0) << again.err;
}

// Installed setuid root by mistake, the program could read any setting
// and no record would slow its answers: it is refused before the prompt,
// naming the way to protect it.
TEST_F(Protected, ASetuidCopyIsRefusedBeforeThePrompt) {
    ASSERT_EQ(chown(tree.pwprompt.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(tree.pwprompt.c_str(), 04755), 0);
    const auto result = test::run(as_nobody({tree.pwprompt.string()}, "583104\n"));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(test::without_sanitizer_lines(result.err),
              "pwprompt: " + tree.pwprompt.string() + ": is set-user-id, under which no wrong answer is slowed; run "
              "protect-install, which gives it a group instead, or take the bit away (chmod u-s)\n");
}

// pwprompt-passwd made setuid root by mistake changes nothing its caller
// could not: the protected setting stays as it was.
TEST_F(Protected, ASetuidPasswordCommandActsAsItsCaller) {
    ASSERT_EQ(chown(tree.passwd.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(tree.passwd.c_str(), 04755), 0);
    const std::string before = test::read_file(tree.setting);
    const auto result = test::run(as_nobody({"setsid", "-w", tree.passwd.string(), "--stdin"}, "Rk4%Hn8Wc2-Zq\n"));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "pwprompt-passwd: " + tree.setting.string() +
                              ": only root may change it; run it as root: sudo pwprompt-passwd\n");
    EXPECT_EQ(test::read_file(tree.setting), before);
}

// Root changes the password; the setting stays the group's alone, and the
// protected program takes the new password.
void expect_changed_and_protected(const Protected& p, const std::string& word) {
    const auto changed =
        test::run(test::Command{{"setsid", "-w", p.tree.passwd.string(), "--stdin"}, word + "\n", p.tree.own_setting()});
    ASSERT_EQ(changed.exit_code, 0) << changed.err;
    struct stat now {};
    ASSERT_EQ(stat(p.tree.setting.c_str(), &now), 0);
    EXPECT_EQ(now.st_uid, 0u);
    EXPECT_EQ(now.st_gid, p.group);
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    const auto result = test::run(p.as_nobody({p.tree.pwprompt.string()}, word + "\n"));
    EXPECT_NE(result.out.find(test::text::right), std::string::npos) << result.out << result.err;
}

TEST_F(Protected, AChangedPasswordStaysProtected) { expect_changed_and_protected(*this, "ch4nged"); }

// Deleted and set anew by root, the setting is the group's alone from the
// moment it has its name: it is written under another name first.
TEST_F(Protected, ASettingMadeAnewIsTheGroupsAlone) {
    std::filesystem::remove(tree.setting);
    expect_changed_and_protected(*this, "Rk4%Hn8Wc2-Zq");
}

}  // namespace

namespace {

// While the setting is the delivered one, protect-install says that the
// published password still opens it, and how to set another; after a change
// it says nothing of it.
TEST_F(Protected, ThePublishedPasswordIsNamedUntilChanged) {
    if (const std::string why = roots_tools_refused(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const fs::path delivered = fs::path(PWPROMPT_DELIVERED_PASSWORD_FILE).parent_path().parent_path() / "etc/password.hash";
    fs::copy_file(delivered, tree.setting, fs::copy_options::overwrite_existing);
    const auto named = protect_install(tree.dir.path());
    EXPECT_EQ(named.exit_code, 0) << named.err;
    EXPECT_EQ(named.err, "protect-install: " + tree.setting.string() +
                             " still accepts the published password; set one of your own with sudo " +
                             tree.passwd.string() + "\n");
    const auto changed = test::run(test::Command{
        {"setsid", "-w", tree.passwd.string(), "--stdin"}, "Rk4%Hn8Wc2-Zq\n", tree.own_setting()});
    ASSERT_EQ(changed.exit_code, 0) << changed.err;
    const auto quiet = protect_install(tree.dir.path());
    EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
}

}  // namespace

namespace {

// A group a test made, removed with the object.
struct MadeGroup {
    std::string name;
    bool made = false;
    explicit MadeGroup(std::string group) : name(std::move(group)), made(getgrnam(name.c_str()) == nullptr) {}
    ~MadeGroup() {
        if (made && getgrnam(name.c_str()) != nullptr) {
            test::run(test::Command{{"/usr/sbin/groupdel", name}});
        }
    }
};

struct Changed {
    const char* name;
    bool scratch;  // PWPROMPT_HASH_FILE names a file of root's beside the tree
    bool cleared;
};

void PrintTo(const Changed& value, std::ostream* out) { *out << value.name; }

const Changed changes[] = {
    {"AnotherSettingKeepsThem", true, false},
    {"TheTreesProtectedSettingClearsThem", false, true},
};

class RecordsAfterRootsChange : public Protected, public testing::WithParamInterface<Changed> {};

// Only a new password for the setting the records were kept against makes
// them moot: a scratch setting, as a package judges a candidate with,
// forgives nobody.
TEST_P(RecordsAfterRootsChange, AreClearedOnlyForTheTreesOwnSetting) {
    const auto wrong = test::run(as_nobody({tree.pwprompt.string()}, "583105\n"));
    ASSERT_EQ(wrong.exit_code, 0) << wrong.err;
    const fs::path record = tree.state / std::to_string(nobody->pw_uid);
    ASSERT_FALSE(test::read_file(record).empty());
    const fs::path scratch = tree.dir.path() / "scratch.hash";
    const auto environment = GetParam().scratch ? test::Command::Environment{{"PWPROMPT_HASH_FILE", scratch.string()}}
                                                : tree.own_setting();
    const auto changed =
        test::run(test::Command{{"setsid", "-w", tree.passwd.string(), "--stdin"}, "Rk4%Hn8Wc2-Zq\n", environment});
    ASSERT_EQ(changed.exit_code, 0) << changed.err;
    std::error_code unused;
    EXPECT_EQ(!fs::exists(record, unused) || test::read_file(record).empty(), GetParam().cleared)
        << test::read_file(record);
}

INSTANTIATE_TEST_SUITE_P(Setgid, RecordsAfterRootsChange, testing::ValuesIn(changes),
                         [](const auto& info) { return std::string(info.param.name); });

struct SharedGroup {
    const char* name;
    const char* member_of;  // the made user is also in this group; nullptr for no user
    // The group named, and why it is refused, from the made user's name.
    std::function<std::pair<std::string, std::string>(const test::MadeUser*)> told;
};

void PrintTo(const SharedGroup& value, std::ostream* out) { *out << value.name; }

const SharedGroup shared_groups[] = {
    {"WithAMember", "users",
     [](const test::MadeUser* user) { return std::pair{std::string("users"), "user " + user->name() + " is listed in it"}; }},
    {"AnothersPrimaryGroup", "",
     [](const test::MadeUser* user) { return std::pair{user->name(), "it is the primary group of user " + user->name()}; }},
    {"Roots", nullptr, [](const test::MadeUser*) { return std::pair{std::string("root"), std::string("it is root's group")}; }},
};

class SharedGroupByProtectInstall : public Protected, public testing::WithParamInterface<SharedGroup> {};

// Whoever is in the group could read the hash and search it elsewhere:
// refused before anything changes, naming why and the default group.
TEST_P(SharedGroupByProtectInstall, IsRefusedAndNothingChanges) {
    if (const std::string why = roots_tools_refused(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    std::optional<test::MadeUser> user;
    if (GetParam().member_of != nullptr) {
        user.emplace(GetParam().member_of);
        if (!user->made()) {
            GTEST_SKIP() << "needs root to make a user";
        }
    }
    const auto [group_named, why] = GetParam().told(user ? &*user : nullptr);
    const auto before = test::snapshot(tree.dir.path());
    const auto result = protect_install(tree.dir.path(), std::vector<std::string>{group_named});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "protect-install: the group " + group_named + ": cannot guard the setting: " + why +
                              ", and whoever is in it could read the hash; nothing changed; name a group of its own, "
                              "such as the default " PWPROMPT_GROUP ", made when missing\n");
    EXPECT_EQ(test::snapshot(tree.dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Setgid, SharedGroupByProtectInstall, testing::ValuesIn(shared_groups),
                         [](const auto& info) { return std::string(info.param.name); });

struct Disagreeing {
    const char* name;
    // Takes a mark away and returns the place now named, with its mark.
    std::function<std::pair<fs::path, std::string>(Protected&)> plant;
    const char* wanted;  // the mode the rest of the install asks for
};

void PrintTo(const Disagreeing& value, std::ostream* out) { *out << value.name; }

const Disagreeing disagreeing[] = {
    {"ProgramLostItsBit",
     [](Protected& p) {
         fs::permissions(p.tree.pwprompt, fs::perms(0755));
         return std::pair{p.tree.pwprompt, "is root:" + std::string(test_group) + " 0755"};
     },
     "2755"},
    {"RecordsFolderGone",
     [](Protected& p) {
         fs::remove_all(p.tree.state);
         return std::pair{p.tree.state, std::string("is missing")};
     },
     "2770"},
};

class DisagreeingMarks : public Protected, public testing::WithParamInterface<Disagreeing> {};

// Where the tree's marks disagree, root's new setting is not made readable
// to all, nor taken for unprotected: refused, naming the one mend.
TEST_P(DisagreeingMarks, MakeNoNewSetting) {
    const auto [place, found] = GetParam().plant(*this);
    fs::remove(tree.setting);
    const auto changed = test::run(
        test::Command{{"setsid", "-w", tree.passwd.string(), "--stdin"}, "Rk4%Hn8Wc2-Zq\n", tree.own_setting()});
    EXPECT_EQ(changed.exit_code, 1);
    EXPECT_EQ(changed.err, "pwprompt-passwd: " + place.string() + ": " + found +
                               ", where the rest of this protected install asks for root:" + test_group + " " +
                               GetParam().wanted + "; mend with " PWPROMPT_REPAIR "\n");
    EXPECT_FALSE(fs::exists(tree.setting));
}

INSTANTIATE_TEST_SUITE_P(Setgid, DisagreeingMarks, testing::ValuesIn(disagreeing),
                         [](const auto& info) { return std::string(info.param.name); });

// A pwprompt that lost its set-group-id bit cannot read the group's setting:
// it judges nothing, and names the install's mend rather than a bare
// "Permission denied".
TEST_F(Protected, AProgramThatLostItsBitNamesTheMend) {
    fs::permissions(tree.pwprompt, fs::perms(0755));
    const auto result = test::run(as_nobody({tree.pwprompt.string()}, "583104\n"));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out.find("successful!"), std::string::npos);
    EXPECT_EQ(result.err, "pwprompt: " + tree.setting.string() +
                              ": Permission denied; it is a protected install's setting, root:" + test_group +
                              " 0640, and this program does not run with that group; mend with " PWPROMPT_REPAIR "\n");
}

struct HandedDown {
    const char* name;
    const char* folder;   // below the prefix, given the default access list
    const char* entries;  // as setfacl -d -m takes them
    const char* told;     // a line protect-install writes, after the prefix
};

void PrintTo(const HandedDown& value, std::ostream* out) { *out << value.name; }

const HandedDown handed_down[] = {
    {"PrefixLetsTheUserRead", "", "u:nobody:r-x,g::rwx",
     "/etc/pwprompt/password.hash: user nobody could read or change it through an access list; that access list is "
     "removed"},
    {"RecordsParentLetsTheUserWrite", "var/lib", "u:nobody:rwx",
     "/var/lib/pwprompt: hands down to what is made in it an access list for user nobody; that access list is "
     "removed"},
};

class HandedDownAccessList : public Protected, public testing::WithParamInterface<HandedDown> {};

// A folder whose access list hands entries down to what the install then
// makes: protect-install removes, and says, what would let the user read
// the hash or change the records.
TEST_P(HandedDownAccessList, LeavesTheUserOut) {
    if (const std::string why = roots_tools_refused(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const fs::path prefix = tree.dir.path();
    const fs::path folder = prefix / GetParam().folder;
    const std::string hash = test::read_file(tree.setting);
    // As an install after it would make them.
    const bool whole = *GetParam().folder == '\0';
    fs::remove_all(whole ? prefix / "etc" : tree.state);
    fs::remove_all(whole ? prefix / "var" : tree.state);
    if (std::system(("setfacl -d -m " + std::string(GetParam().entries) + " " + folder.string() + " 2>/dev/null")
                        .c_str()) != 0) {
        GTEST_SKIP() << "cannot set a default access list here";
    }
    fs::create_directories(tree.setting.parent_path());
    test::write_setting(tree.setting, hash);
    const auto result = protect_install(prefix);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.err.find(prefix.string() + GetParam().told + "\n"), std::string::npos) << result.err;
    EXPECT_NE(test::run(as_nobody({"cat", tree.setting.string()})).exit_code, 0);
    EXPECT_NE(test::run(as_nobody({"touch", (tree.state / "x").string()})).exit_code, 0);
    EXPECT_NE(test::run(as_nobody({"ls", tree.state.string()})).exit_code, 0);
    const auto judged = test::run(as_nobody({tree.pwprompt.string()}, "583104\n"));
    EXPECT_NE(judged.out.find(test::text::right), std::string::npos) << judged.out << judged.err;
}

INSTANTIATE_TEST_SUITE_P(Setgid, HandedDownAccessList, testing::ValuesIn(handed_down),
                         [](const auto& info) { return std::string(info.param.name); });

// The records folder may not be read by anyone outside the group either.
TEST_F(Protected, RecordsFolderTheUserMayReadIsRefused) {
    if (!set_access_list(tree.state, "u:nobody:r-x")) {
        GTEST_SKIP() << "cannot set the scene here (setfacl)";
    }
    const auto result = test::run(as_nobody({tree.pwprompt.string()}, "583104\n"));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(test::without_sanitizer_lines(result.err),
              "pwprompt: " + tree.state.string() + ": user nobody may read it through an access list; mend with " +
                  PWPROMPT_REPAIR + "\n");
}

// Root's tool makes a missing group with the system's own groupadd, not
// one that comes first in the PATH it was given.
TEST_F(Protected, AGroupaddFirstInPathIsNotRun) {
    if (const std::string why = roots_tools_refused(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const fs::path fake = tree.dir.path() / "path";
    const fs::path ran = tree.dir.path() / "ran";
    fs::create_directories(fake);
    test::write_executable(fake / "groupadd", "#!/bin/sh\ntouch " + ran.string() + "\nexit 1\n");
    const MadeGroup group("pwpt" + std::to_string(getpid()) + "g1");
    ASSERT_TRUE(group.made);
    const char* path = std::getenv("PATH");
    const auto result =
        protect_install(tree.dir.path(), {group.name}, {{"PATH", fake.string() + ":" + (path ? path : "/usr/bin:/bin")}});
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(getgrnam(group.name.c_str()), nullptr);
}

// With no group named, the build's own is used, and made when missing.
TEST_F(Protected, WithNoGroupNamedTheBuildsGroupIsUsed) {
    if (const std::string why = roots_tools_refused(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const MadeGroup group(PWPROMPT_GROUP);
    const auto result = protect_install(tree.dir.path(), {});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const struct group* entry = getgrnam(PWPROMPT_GROUP);
    ASSERT_NE(entry, nullptr);
    struct stat program {};
    ASSERT_EQ(stat(tree.pwprompt.c_str(), &program), 0);
    EXPECT_EQ(program.st_gid, entry->gr_gid);
    EXPECT_EQ(program.st_mode & 07777, 02755u);
}

// A mend pasted from a refusal runs that command alone, in a folder whose
// name holds a command of its own.
TEST(PastedMend, RunsNothingElse) {
    const test::Tree tree;
    const fs::path folder = tree.dir.path() / "a b;touch X";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0777));
    test::write_setting(folder / "password.hash", test::cheap_hash("583104"));
    const auto refused =
        test::run(test::Command{{tree.pwprompt.string()}, "583104\n", {{"PWPROMPT_HASH_FILE", (folder / "password.hash").string()}}});
    EXPECT_EQ(refused.exit_code, 1);
    const std::size_t at = refused.err.find("mend with ");
    ASSERT_NE(at, std::string::npos) << refused.err;
    const std::string mend = refused.err.substr(at + 10, refused.err.find('\n', at) - at - 10);
    const auto pasted = test::run(test::Command{{"sh", "-c", "cd " + tree.dir.path().string() + " && " + mend}});
    EXPECT_EQ(pasted.exit_code, 0) << mend << "\n" << pasted.err;
    EXPECT_FALSE(fs::exists(tree.dir.path() / "X")) << mend;
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::others_write, fs::perms::none) << mend;
}

}  // namespace

namespace {

// Root's change of a protected setting that an access list let the user
// read says so; the new one lets nobody outside the group read it.
TEST_F(Protected, AChangeSaysWhoCouldReadTheSetting) {
    if (!set_access_list(tree.setting, "u:nobody:r")) {
        GTEST_SKIP() << "cannot set the scene here (setfacl)";
    }
    const auto changed = test::run(
        test::Command{{"setsid", "-w", tree.passwd.string(), "--stdin"}, "Rk4%Hn8Wc2-Zq\n", tree.own_setting()});
    EXPECT_EQ(changed.exit_code, 0) << changed.err;
    EXPECT_EQ(changed.err, "pwprompt-passwd: " + tree.setting.string() +
                               ": user nobody may read it through an access list; they no longer can\n");
    EXPECT_NE(test::run(as_nobody({"cat", tree.setting.string()})).exit_code, 0);
}

}  // namespace
