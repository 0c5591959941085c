// The setting as only a POSIX system can offer it: files that are not
// regular files, and a hash that costs what the limits still allow.

#include <gtest/gtest.h>

#include <sodium.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "powers.hpp"
#include "process.hpp"
#include "texts.hpp"

namespace {

// How standard output begins when the right password is taken.
const std::string accepted = test::text::prompt + test::text::right + "\n";

test::Result run_with(const std::filesystem::path& setting, const std::string& input) {
    return test::run(test::Command{{PWPROMPT_BIN}, input, test::setting_at(setting.string())});
}

void make_socket(const std::filesystem::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    close(fd);
}

// Refused at once, unread: a FIFO with no writer would otherwise hang the
// program before its prompt, and a device could feed it without end.
TEST(SettingFile, OnlyARegularFileIsRead) {
    const test::TempDir dir;
    const auto fifo = dir.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto socket_file = dir.path() / "socket";
    make_socket(socket_file);
    const auto link = dir.path() / "link-to-fifo";
    std::filesystem::create_symlink(fifo, link);
    for (const std::filesystem::path& path : {fifo, socket_file, link, std::filesystem::path("/dev/null"),
                                             std::filesystem::path("/dev/zero")}) {
        const test::Result result = run_with(path, "583104\n");
        EXPECT_EQ(result.exit_code, 1) << path;
        EXPECT_EQ(result.out, "") << path;
        EXPECT_EQ(result.err, "pwprompt: " + path.string() + ": is not a regular file\n");
    }
}

TEST(SettingFile, LinkToARegularFileIsFollowed) {
    const test::TempDir dir;
    const auto file = dir.write("password.hash", test::cheap_hash("583104") + "\n");
    const auto link = dir.path() / "link";
    std::filesystem::create_symlink(file, link);
    const test::Result result = run_with(link, "583104\n");
    EXPECT_EQ(result.out.substr(0, accepted.size()), accepted) << result.err;
}

struct Exposed {
    const char* name;
    // Makes the setting at file as another user could have changed it;
    // false when the power to do so is missing.
    bool (*make)(const std::filesystem::path& file);
    const char* why;  // after "pwprompt: <place>: "
    const char* place;  // relative to the setting's folder
};

void PrintTo(const Exposed& value, std::ostream* out) { *out << value.name; }

const passwd* nobody() { return getpwnam("nobody"); }

bool give_to_nobody(const std::filesystem::path& path, bool group_only) {
    return nobody() != nullptr &&
           lchown(path.c_str(), group_only ? geteuid() : nobody()->pw_uid, nobody()->pw_gid) == 0;
}

// setfacl's entries given to the path; false without setfacl or the power.
bool set_access_list(const std::filesystem::path& path, const std::string& entries) {
    return std::system(("setfacl -m " + entries + " '" + path.string() + "' 2>/dev/null").c_str()) == 0;
}

const Exposed exposed[] = {
    {"WritableByAnyone", [](const std::filesystem::path& file) { return chmod(file.c_str(), 0646) == 0; },
     "anyone may write the setting (mode 0646), and so could have changed it; mend with chmod go-w ", "password.hash"},
    {"WritableByItsGroup",
     [](const std::filesystem::path& file) { return give_to_nobody(file, true) && chmod(file.c_str(), 0664) == 0; },
     "its group may write the setting (mode 0664), and so could have changed it; mend with chmod go-w ",
     "password.hash"},
    {"AnotherUsers", [](const std::filesystem::path& file) { return give_to_nobody(file, false); },
     "user nobody owns the setting, and so could have changed it", "password.hash"},
    {"InAnOpenFolder", [](const std::filesystem::path& file) { return chmod(file.parent_path().c_str(), 0777) == 0; },
     "anyone may write this folder (mode 0777), and so change the setting; mend with chmod o-w ", ""},
    {"InAStickyFolder", [](const std::filesystem::path& file) { return chmod(file.parent_path().c_str(), 01777) == 0; },
     "anyone may write this folder (mode 1777), and so change the setting; keep the setting in a folder of its own",
     ""},
    {"ThroughAnotherUsersLink",
     [](const std::filesystem::path& file) {
         const auto real = file.parent_path() / "real.hash";
         std::filesystem::rename(file, real);
         std::filesystem::create_symlink(real, file);
         return give_to_nobody(file, false);
     },
     "is a link that user nobody owns, and so could point anywhere", "password.hash"},
    // Root's own file and group, and a user given write beside them: the
    // group rule would see a private group and look no further.
    {"WritableThroughAUsersAccessList",
     [](const std::filesystem::path& file) { return set_access_list(file, "u:nobody:rw"); },
     "user nobody may write it through an access list, and so could have changed it; mend with setfacl -b ",
     "password.hash"},
    {"WritableThroughAGroupsAccessList",
     [](const std::filesystem::path& file) { return set_access_list(file, "g:root:rw"); },
     "group root may write it through an access list, and so could have changed it", "password.hash"},
    {"InAFolderAUserMayWriteThroughAnAccessList",
     [](const std::filesystem::path& file) { return set_access_list(file.parent_path(), "u:nobody:rwx"); },
     "user nobody may write it through an access list, and so change the setting; mend with setfacl -b ", ""},
};

class ExposedSetting : public testing::TestWithParam<Exposed> {};

// What another user could have written is no setting to judge by: refused
// before the prompt, naming the place and how to mend it.
TEST_P(ExposedSetting, IsRefusedBeforeThePrompt) {
    const test::TempDir dir;
    const auto file = dir.write("setting/password.hash", test::cheap_hash("583104") + "\n");
    if (!GetParam().make(file)) {
        GTEST_SKIP() << "needs root, to give the setting to the user nobody, and setfacl for access lists";
    }
    const test::Result result = run_with(file, "583104\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    const auto place = std::string(GetParam().place).empty() ? file.parent_path() : file.parent_path() / GetParam().place;
    const std::string head = "pwprompt: " + place.string() + ": " + GetParam().why;
    EXPECT_EQ(result.err.rfind(head, 0), 0u) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, ExposedSetting, testing::ValuesIn(exposed),
                         [](const auto& info) { return std::string(info.param.name); });

// The rules for an ordinary user, run as one: a user made for the test and
// a second one in its group, or nobody.
struct AsAUser : testing::Test {
    test::TempDir dir;
    test::MadeUser user;
    test::MadeUser member{user.name()};
    std::filesystem::path folder = dir.path() / "setting";
    std::filesystem::path file = folder / "password.hash";

    void SetUp() override {
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
        std::filesystem::create_directory(folder);
        test::write_setting(file, test::cheap_hash("583104"));
    }
    // A user whose primary group is the one given, made by a row.
    std::string sharing;
    void TearDown() override {
        if (!sharing.empty()) {
            test::run(test::Command{{"userdel", sharing}});
        }
    }
    // Whether a user was made whose primary group is group, with no entry
    // in the group's list of members.
    bool share_primary_group(gid_t group) {
        sharing = "pwpt" + std::to_string(getpid()) + "p";
        const auto made = test::run(test::Command{{"useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
                                                   "--shell", "/usr/sbin/nologin", "-g", std::to_string(group), sharing}});
        if (made.exit_code != 0) {
            sharing.clear();
        }
        return !sharing.empty();
    }
    // The folder and the setting given to uid, the folder to group too.
    bool give(uid_t uid, gid_t folder_group, mode_t folder_mode) const {
        return chown(folder.c_str(), uid, folder_group) == 0 && chmod(folder.c_str(), folder_mode) == 0 &&
               chown(file.c_str(), uid, folder_group) == 0;
    }
};

struct UsersPlace {
    const char* name;
    // Sets the scene and returns the uid and gid to run as; nothing to skip.
    std::function<std::optional<std::pair<uid_t, gid_t>>(AsAUser&)> make;
    const char* refused;  // after "pwprompt: <folder>: "; nullptr when accepted
};

void PrintTo(const UsersPlace& value, std::ostream* out) { *out << value.name; }

std::optional<std::pair<uid_t, gid_t>> as(const test::MadeUser& user, bool given) {
    if (!user.made() || !given) {
        return std::nullopt;
    }
    return std::pair{user.uid(), user.gid()};
}

const UsersPlace users_places[] = {
    {"OwnFolderASharedGroupMayWrite",
     [](AsAUser& a) { return as(a.user, nobody() != nullptr && a.give(a.user.uid(), nobody()->pw_gid, 0775)); },
     "group "},
    {"OwnGroupWithAnotherMember",
     [](AsAUser& a) { return as(a.user, a.member.made() && a.give(a.user.uid(), a.user.gid(), 0775)); }, "group pwpt"},
    // The member's own group has no one else in it.
    {"OwnPrivateGroup", [](AsAUser& a) { return as(a.member, a.give(a.member.uid(), a.member.gid(), 0775)); },
     nullptr},
    // Named after its owner and listing no one, but another user's own.
    {"OwnGroupAnotherUserHasAsTheirs",
     [](AsAUser& a) {
         return as(a.member, a.member.made() && a.share_primary_group(a.member.gid()) &&
                                 a.give(a.member.uid(), a.member.gid(), 0775));
     },
     "group pwpt"},
    // Listing no one and no one's own, but named after no one: not the
    // owner's private group.
    {"OwnFolderOfAGroupNamedForNoOne",
     [](AsAUser& a) {
         const auto group = test::protecting_group();
         return as(a.user, group && a.give(a.user.uid(), *group, 0775));
     },
     "group pwpt"},
    {"NobodysFolderOfNogroup",
     [](AsAUser& a) -> std::optional<std::pair<uid_t, gid_t>> {
         if (nobody() == nullptr || !a.give(nobody()->pw_uid, nobody()->pw_gid, 0775)) {
             return std::nullopt;
         }
         return std::pair{nobody()->pw_uid, nobody()->pw_gid};
     },
     "group "},
    {"OwnLinkToTheSetting",
     [](AsAUser& a) {
         std::filesystem::rename(a.file, a.folder / "real.hash");
         std::filesystem::create_symlink("real.hash", a.file);
         const bool given = a.give(a.user.uid(), a.user.gid(), 0755) && lchown(a.file.c_str(), a.user.uid(), a.user.gid()) == 0 &&
                            chown((a.folder / "real.hash").c_str(), a.user.uid(), a.user.gid()) == 0;
         return as(a.user, given);
     },
     nullptr},
};

class UsersOwnPlaces : public AsAUser, public testing::WithParamInterface<UsersPlace> {};

TEST_P(UsersOwnPlaces, AreJudgedByTheRulesForThatUser) {
    const auto ids = GetParam().make(*this);
    if (!ids || !test::can_run_as(ids->first, ids->second)) {
        GTEST_SKIP() << "needs root, to make users, give them files and run pwprompt as them";
    }
    const test::Result result = test::run(test::Command{
        {"setpriv", "--reuid=" + std::to_string(ids->first), "--regid=" + std::to_string(ids->second),
         "--clear-groups", PWPROMPT_BIN},
        "583104\n", test::setting_at(file.string())});
    if (GetParam().refused == nullptr) {
        EXPECT_EQ(result.out.substr(0, accepted.size()), accepted) << result.err;
        return;
    }
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err.rfind("pwprompt: " + folder.string() + ": " + GetParam().refused, 0), 0u) << result.err;
    EXPECT_NE(result.err.find("may write this folder (mode 0775)"), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(OrdinaryUser, UsersOwnPlaces, testing::ValuesIn(users_places),
                         [](const auto& info) { return std::string(info.param.name); });

// A copy set-user-id to any user, not only root, reads with rights that no
// record guards: refused before the prompt, as a setuid-root one is
// (tests/guessing_test.cpp).
TEST_F(AsAUser, ACopySetUserIdToAnotherUserIsRefusedBeforeThePrompt) {
    if (*PWPROMPT_SETTING_FIXED != '\0') {
        GTEST_SKIP() << "this build reads " << PWPROMPT_SETTING_FIXED << " when set-user-id, not the copied tree's";
    }
    const test::Tree tree;
    struct statvfs mount {};
    if (!member.made() || !test::can_run_as(user.uid(), user.gid()) || statvfs(tree.dir.path().c_str(), &mount) != 0 ||
        (mount.f_flag & ST_NOSUID) != 0) {
        GTEST_SKIP() << "needs root, to make users and run pwprompt as them, off a nosuid mount";
    }
    std::filesystem::permissions(tree.dir.path(), std::filesystem::perms(0755));
    ASSERT_EQ(chown(tree.pwprompt.c_str(), member.uid(), member.gid()), 0);
    ASSERT_EQ(chmod(tree.pwprompt.c_str(), 04755), 0);
    const test::Result result = test::run(test::Command{
        {"setpriv", "--reuid=" + std::to_string(user.uid()), "--regid=" + std::to_string(user.gid()), "--clear-groups",
         tree.pwprompt.string()},
        "583104\n", tree.own_setting()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    const std::string err = test::without_sanitizer_lines(result.err);
    EXPECT_EQ(err.rfind("pwprompt: " + tree.pwprompt.string() + ": is set-user-id", 0), 0u) << err;
    EXPECT_NE(err.find("protect-install"), std::string::npos) << err;
}

// Entries that let nobody write, or whose write the mask takes away, are
// no reason to refuse.
TEST(SettingFile, AccessListsWithoutWriteAreAccepted) {
    const test::TempDir dir;
    const auto file = dir.write("setting/password.hash", test::cheap_hash("583104") + "\n");
    for (const auto& [path, entries] : {std::pair{file, "u:nobody:r"}, {file, "u:nobody:rw,g:root:rw,m::r"},
                                        {file.parent_path(), "u:nobody:rx,g:root:rwx,m::rx"}}) {
        if (!set_access_list(path, entries)) {
            GTEST_SKIP() << "needs setfacl and a file system with access lists";
        }
        const test::Result result = run_with(file, "583104\n");
        EXPECT_EQ(result.out.substr(0, accepted.size()), accepted) << entries << ": " << result.err;
    }
}

// Links followed by hand stop where the kernel's own walk would: 40 are
// followed, the 41st is refused, and so is a loop, at once.
TEST(SettingFile, LinksAreFollowedAsTheKernelWould) {
    const struct {
        const char* name;
        int links;
        bool loop;
    } cases[] = {{"40 links", 40, false}, {"41 links", 41, false}, {"a loop", 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempDir dir;
        const auto real = dir.write("real.hash", test::cheap_hash("583104") + "\n");
        for (int i = 0; i < c.links; ++i) {
            const auto target = i + 1 < c.links ? "link" + std::to_string(i + 1) : (c.loop ? "link0" : "real.hash");
            std::filesystem::create_symlink(target, dir.path() / ("link" + std::to_string(i)));
        }
        const test::Result result = run_with(dir.path() / "link0", "583104\n");
        if (c.links <= 40 && !c.loop) {
            EXPECT_EQ(result.out.substr(0, accepted.size()), accepted) << result.err;
            continue;
        }
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, "pwprompt: " + (dir.path() / "link0").string() + ": " + std::strerror(ELOOP) + "\n");
    }
}

// A name made to retitle and clear the terminal reaches it escaped.
TEST(SettingFile, ControlBytesInANameAreShownEscaped) {
    const test::TempDir dir;
    // ESC, BEL and DEL, and CSI as the C1 character U+009B.
    const std::string raw = "open\033]2;owned\007\033[2J\177\xc2\x9b" "2J";
    const auto file = dir.write(raw + "/password.hash", test::cheap_hash("583104") + "\n");
    ASSERT_EQ(chmod(file.parent_path().c_str(), 0777), 0);
    const test::Result result = run_with(file, "583104\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err.rfind("pwprompt: " + (dir.path() / "open\\033]2;owned\\007\\033[2J\\177\\302\\2332J").string() +
                                   ": anyone may write this folder",
                               0),
              0u)
        << result.err;
}

// The password command's closing line names where the change was made, a
// path from outside, escaped as every error line is.
TEST(SettingFile, ControlBytesInThePasswordChangedLineAreShownEscaped) {
    const test::TempDir dir;
    const auto file = dir.write("new\033]2;owned\007\033[2J\177/password.hash", test::cheap_hash("583104") + "\n");
    const test::Result result = test::run(
        test::Command{{PWPROMPT_PASSWD_BIN, "--stdin"}, "Quiet-Harbour-Lamp-71\n", test::setting_at(file.string())});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, test::text::changed + (dir.path() / "new\\033]2;owned\\007\\033[2J\\177").string() +
                              "/password.hash\n");
}

// The cost limits leave room for real settings far dearer than the
// delivered 64 MiB.
TEST(SettingFile, OneGiBOnePassHashIsAccepted) {
    ASSERT_EQ(sodium_init() < 0, false);
    std::array<char, crypto_pwhash_STRBYTES> hash{};
    ASSERT_EQ(crypto_pwhash_str(hash.data(), "583104", 6, 1, std::size_t{1} << 30), 0) << "out of memory";
    const test::TempDir dir;
    const auto file = dir.write("password.hash", std::string(hash.data()) + "\n");
    const test::Result result = run_with(file, "583104\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out.substr(0, accepted.size()), accepted) << result.err;
}

// What the process may map counts, not only what the machine has: a hash
// whose memory is out of the process's reach is refused before the prompt,
// where libsodium would judge the right password wrong.
TEST(SettingFile, MemoryBeyondTheProcessLimitsIsRefusedBeforeThePrompt) {
    if (!test::limits_can_be_tried) {
        GTEST_SKIP() << "AddressSanitizer's shadow memory leaves no room under a memory limit";
    }
    ASSERT_EQ(sodium_init() < 0, false);
    std::array<char, crypto_pwhash_STRBYTES> hash{};
    ASSERT_EQ(crypto_pwhash_str(hash.data(), "583104", 6, 1, std::size_t{64} << 20), 0) << "out of memory";
    const std::string cheap = test::cheap_hash("583104");
    const std::string one_gib = "$argon2id$v=19$m=1048576," + cheap.substr(cheap.find("t="));
    const struct {
        std::vector<std::string> limits;
        std::string hash;
        const char* refused;  // the reason's start; nullptr when the right password is accepted
    } cases[] = {
        {{"-v", "60000"}, hash.data(), "needs 64 MiB per answer; this process may use only "},
        {{"-d", "60000"}, hash.data(), "needs 64 MiB per answer; this process may use only "},
        {{"-v", "200000"}, one_gib, "needs 1024 MiB per answer; this process may use only "},
        // Just above the hash's own memory: what the process maps already
        // leaves too little.
        {{"-v", "66560"}, hash.data(), "needs 64 MiB per answer; this process may use only "},
        {{"-d", "65600"}, hash.data(), "needs 64 MiB per answer; this process may use only "},
        {{"-v", "400000"}, hash.data(), nullptr},
    };
    for (const auto& c : cases) {
        const test::TempDir dir;
        const auto file = dir.write("password.hash", c.hash + "\n");
        test::Command command{{PWPROMPT_BIN}, "583104\n", test::setting_at(file.string())};
        command.limits = c.limits;
        const test::Result result = test::run(command);
        const std::string limit = c.limits[0] + " " + c.limits[1];
        if (c.refused == nullptr) {
            EXPECT_EQ(result.out.substr(0, accepted.size()), accepted) << limit << result.err;
            continue;
        }
        EXPECT_EQ(result.exit_code, 1) << limit;
        EXPECT_EQ(result.out, "") << limit;
        const std::string head = "pwprompt: " + file.string() + ": " + c.refused;
        EXPECT_EQ(result.err.rfind(head, 0), 0u) << limit << ": " << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << limit << ": " << result.err;
    }
    // Between one and two times the hash's memory: refused before the
    // prompt, or the right password accepted, never judged wrong for want
    // of memory.
    const test::TempDir dir;
    const auto file = dir.write("password.hash", std::string(hash.data()) + "\n");
    for (const char* resource : {"-v", "-d"}) {
        for (int kib = 65 * 1024; kib < 128 * 1024; kib += 3 * 1024) {
            const std::string limit = std::string(resource) + " " + std::to_string(kib);
            test::Command command{{PWPROMPT_BIN}, "583104\n", test::setting_at(file.string())};
            command.limits = {resource, std::to_string(kib)};
            const test::Result result = test::run(command);
            if (result.exit_code == 1) {
                EXPECT_EQ(result.out, "") << limit;
                EXPECT_NE(result.err.find(": needs 64 MiB per answer; this process may use only "), std::string::npos)
                    << limit << ": " << result.err;
            } else {
                EXPECT_EQ(result.out.substr(0, accepted.size()), accepted) << limit << ": " << result.err;
            }
        }
    }
}

}  // namespace
