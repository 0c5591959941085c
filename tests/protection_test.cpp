// The protected install's rule, the access lists it reads, the listing of
// accounts it trusts, and the quoting of the commands its messages
// suggest, in this process.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <cstdio>
#include <string>
#include <vector>

#include "access_list_linux.hpp"
#include "accounts_linux.hpp"
#include "protection.hpp"
#include "shell_quote.hpp"

namespace {

using pwprompt::Mark;
using pwprompt::Place;
using pwprompt::TreeState;

// The tests pass marks and member lists in as values, so no group with this id has to exist on the
// machine. It must differ from 0, 77, 1000 and group + 1, which the rows use for groups other than
// the protecting one.
constexpr gid_t group = 4242;
// These three marks come from the program's own functions, so the matching rows follow a change
// made there. The modes written out in the disagreeing rows (0755, 0644, 0770) must stay different
// from them, or such a row would no longer disagree.
const Mark program = pwprompt::protection::program(group);
const Mark setting = pwprompt::protection::setting(group);
const Mark records = pwprompt::protection::records(group);
// The mark is taken by value, so the comma expression alters and returns a copy and the shared
// constants keep their fields. A mark built this way differs from the right one in a single field,
// which ties a failure to that field.
Mark with_mode(Mark mark, mode_t mode) { return mark.mode = mode, mark; }
Mark with_group(Mark mark, gid_t other) { return mark.group = other, mark; }

// The marks stand in the order program, setting, records, and std::nullopt means that the place
// has no mark to show.
struct Tree {
    const char* name;
    pwprompt::TreeMarks marks;
    // Taken from the member itself, so the row follows whatever type TreeState gives it.
    decltype(TreeState::kind) kind;
    // Compared only in rows whose kind is disagreeing; elsewhere the default goes unread.
    Place differs = Place::program;  // where the marks disagree
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages;
// without it a failure would show the struct as raw bytes.
void PrintTo(const Tree& value, std::ostream* out) { *out << value.name; }

// The fields are owner, group and mode, so both places belong to root here and carry no trace of
// the protecting group.
const Mark plain_program{0, 0, 0755}, plain_setting{0, 0, 0644};

// A missing program or setting still counts as protected, but missing records do not. One
// protected mark among plain ones is enough to make the tree disagree. Where several places
// differ, the earliest in the order program, setting, records is expected: with only the records
// left, both program and setting are wrong and the program is named.
const Tree trees[] = {
    {"Unprotected", {plain_program, plain_setting, std::nullopt}, TreeState::unprotected},
    {"UnprotectedWithARootOnlySetting", {plain_program, Mark{0, 0, 0600}, std::nullopt}, TreeState::unprotected},
    {"UsersOwnTree", {Mark{1000, 1000, 0755}, Mark{1000, 1000, 0640}, Mark{1000, 1000, 0770}},
     TreeState::unprotected},
    {"Protected", {program, setting, records}, TreeState::protected_tree},
    {"ProtectedAwaitingANewSetting", {program, std::nullopt, records}, TreeState::protected_tree},
    {"ProtectedWithItsProgramReplaced", {std::nullopt, setting, records}, TreeState::protected_tree},
    {"ProgramLostItsBit", {with_mode(program, 0755), setting, records}, TreeState::disagreeing, Place::program},
    {"ProgramLostItsBitAndTheSettingIsGone", {with_mode(program, 0755), std::nullopt, records},
     TreeState::disagreeing, Place::program},
    {"SettingReadableByAll", {program, with_mode(setting, 0644), records}, TreeState::disagreeing, Place::setting},
    {"SettingOfRootsGroup", {program, with_group(setting, 0), records}, TreeState::disagreeing, Place::setting},
    {"SettingOfAnotherOwner", {program, Mark{1000, group, 0640}, records}, TreeState::disagreeing, Place::setting},
    {"RecordsMissing", {program, setting, std::nullopt}, TreeState::disagreeing, Place::records},
    {"RecordsOfAnotherGroup", {program, setting, with_group(records, group + 1)}, TreeState::disagreeing,
     Place::records},
    {"RecordsWithoutTheirSetgidBit", {program, setting, with_mode(records, 0770)}, TreeState::disagreeing,
     Place::records},
    {"OnlyTheRecordsAreLeft", {plain_program, plain_setting, records}, TreeState::disagreeing, Place::program},
    {"OnlyTheSettingIsLeft", {plain_program, setting, std::nullopt}, TreeState::disagreeing, Place::program},
};

class TreeRule : public testing::TestWithParam<Tree> {};

TEST_P(TreeRule, SaysWhatTheMarksShow) {
    const TreeState state = pwprompt::protection::judge(GetParam().marks);
    EXPECT_EQ(state.kind, GetParam().kind);
    // The rows that disagree expect the group as well, so it has to be recovered from whichever
    // mark still carries it. With RecordsOfAnotherGroup the answer is 4242, not the 4243 found on
    // the records. An unprotected tree has no group to compare.
    if (GetParam().kind != TreeState::unprotected) {
        EXPECT_EQ(state.group, group);
    }
    if (GetParam().kind == TreeState::disagreeing) {
        // Cast to int so that a failure prints both places as plain numbers.
        EXPECT_EQ(static_cast<int>(state.differs), static_cast<int>(GetParam().differs));
    }
}

// The row's name becomes the end of the test's name, as in
// Protection/TreeRule.SaysWhatTheMarksShow/Protected. GoogleTest takes only letters, digits and
// underscores there and needs each name once per suite, which is why the rows are named without
// blanks.
INSTANTIATE_TEST_SUITE_P(Protection, TreeRule, testing::ValuesIn(trees),
                         [](const auto& info) { return std::string(info.param.name); });

struct Group {
    const char* name;
    gid_t id;
    // Three parts: the users listed in the group, the users who have it as their primary group,
    // and whether the accounts could be listed whole.
    pwprompt::GroupMembers members;
    const char* owner;     // "" for a protected install's group
    const char* why;       // nothing for a group of its own
};

void PrintTo(const Group& value, std::ostream* out) { *out << value.name; }

// Group 0 is refused even with nobody in it, and a listing that is not whole is a reason although
// it names no one. In the rows with an owner, carol may appear in both lists without harm, and the
// first other user found is the one named.
const Group groups[] = {
    {"OfItsOwn", group, {{}, {}, true}, "", nullptr},
    {"Roots", 0, {{}, {}, true}, "", "it is root's group"},
    {"WithAListedMember", group, {{"alice"}, {}, true}, "", "user alice is listed in it"},
    {"SomeonesPrimaryGroup", group, {{}, {"bob"}, true}, "", "it is the primary group of user bob"},
    {"UsersNotListedWhole", group, {{}, {}, false}, "",
     "a user of a directory service may have it as their own (see /etc/nsswitch.conf)"},
    // A user's own group, as the walk judges a folder its group may write.
    {"PrivateToItsOwner", group, {{"carol"}, {"carol"}, true}, "carol", nullptr},
    {"PrivateButAnotherListed", group, {{"carol", "dave"}, {"carol"}, true}, "carol", "user dave is listed in it"},
    {"PrivateButAnothersPrimary", group, {{}, {"carol", "erin"}, true}, "carol",
     "it is the primary group of user erin"},
};

class GroupRule : public testing::TestWithParam<Group> {};

TEST_P(GroupRule, NamesWhoElseMayBeInIt) {
    const Group& row = GetParam();
    // The empty owner selects the rule for a protected install's group, which also looks at the
    // id. The owner's rule is given the members alone, so the id in those rows plays no part.
    const auto why = *row.owner == '\0' ? pwprompt::protection::shared_group(row.id, row.members)
                                        : pwprompt::others_in(row.members, row.owner);
    // No reason is written as "none" on both sides, which keeps a null pointer out of the string
    // comparison.
    EXPECT_EQ(why.value_or("none"), row.why != nullptr ? row.why : "none");
}

INSTANTIATE_TEST_SUITE_P(Protection, GroupRule, testing::ValuesIn(groups),
                         [](const auto& info) { return std::string(info.param.name); });

// An attribute's bytes as the kernel stores them.
std::vector<unsigned char> acl_bytes(const std::vector<pwprompt::AccessEntry>& entries, std::uint32_t version = 2) {
    std::vector<unsigned char> bytes;
    // Writes the lowest count bytes of value, least significant first, whatever the byte order of
    // the machine: put(1001, 4) appends e9 03 00 00.
    const auto put = [&](std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
        }
    };
    // A header of four bytes comes first and then eight bytes for each entry, so a list of three
    // entries takes 4 + 3 * 8 = 28 bytes.
    put(version, 4);
    for (const auto& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return bytes;
}

namespace acl = pwprompt::acl;
// The id field of entries that name nobody: the owner, the owning group, the mask and the others.
constexpr std::uint32_t no_id = 0xffffffff;

// With both rights wanted, either one is enough to make an outsider: HandedDownUserEntry asks for
// read or write and expects user 1001, who has 5 (r-x).
struct List {
    const char* name;
    std::vector<pwprompt::AccessEntry> entries;
    std::uint16_t wanted;  // acl::read, acl::write or both
    std::optional<std::uint32_t> outsider;  // the id of the first entry that lets someone outside in
};

void PrintTo(const List& value, std::ostream* out) { *out << value.name; }

// Permissions are the usual octal digit: 4 reads, 2 writes, 1 executes.
const pwprompt::AccessEntry owner_rw{acl::user_obj, 6, no_id}, group_r{acl::group_obj, 4, no_id},
    other_none{acl::other, 0, no_id};

// A named entry counts for what the mask leaves of it. NamedUserReads has 5 & 5, which holds the
// read bit 4, so 1001 is an outsider; NamedUserReadsButNotWrites has 4 & 6 = 4, which lacks the
// write bit 2. Root and the protecting group are no outsiders whatever they are granted, and an
// entry without rights is passed over for the next, as 1001 is for 1002.
const List lists[] = {
    {"NamedUserReads", {owner_rw, {acl::user, 5, 1001}, group_r, {acl::mask, 5, no_id}, other_none}, acl::read, 1001},
    {"NamedUserReadsButNotWrites", {owner_rw, {acl::user, 4, 1001}, group_r, {acl::mask, 6, no_id}, other_none},
     acl::write, std::nullopt},
    {"MaskTakesTheReadAway", {owner_rw, {acl::user, 4, 1001}, group_r, {acl::mask, 0, no_id}, other_none},
     acl::read | acl::write, std::nullopt},
    {"RootNamed", {owner_rw, {acl::user, 7, 0}, group_r, {acl::mask, 7, no_id}, other_none},
     acl::read | acl::write, std::nullopt},
    {"TheGroupItselfNamed", {owner_rw, group_r, {acl::group, 6, group}, {acl::mask, 6, no_id}, other_none},
     acl::read | acl::write, std::nullopt},
    {"AnotherGroupWrites", {owner_rw, group_r, {acl::group, 2, 77}, {acl::mask, 6, no_id}, other_none}, acl::write,
     77},
    {"SecondEntryIsTheOutsider",
     {owner_rw, {acl::user, 0, 1001}, {acl::user, 6, 1002}, group_r, {acl::mask, 7, no_id}, other_none},
     acl::read, 1002},
    // A default list as setfacl -d -m u:<user>:r-x,g::rwx leaves it.
    {"HandedDownUserEntry", {{acl::user_obj, 7, no_id}, {acl::user, 5, 1001}, {acl::group_obj, 7, no_id},
                             {acl::mask, 7, no_id}, {acl::other, 5, no_id}},
     acl::read | acl::write, 1001},
};

class AccessListBytes : public testing::TestWithParam<List> {};

TEST_P(AccessListBytes, NameTheFirstOutsider) {
    const auto bytes = acl_bytes(GetParam().entries);
    const auto list = pwprompt::parse_access_list(bytes.data(), bytes.size());
    // Fatal, since the list is dereferenced right after.
    ASSERT_TRUE(list);
    ASSERT_EQ(list->entries.size(), GetParam().entries.size());
    const auto outsider = pwprompt::first_outsider(*list, group, GetParam().wanted);
    // The entry is reduced to its id, so that finding no outsider compares as std::nullopt against
    // std::nullopt.
    EXPECT_EQ(outsider ? std::optional<std::uint32_t>(outsider->id) : std::nullopt, GetParam().outsider);
}

INSTANTIATE_TEST_SUITE_P(Protection, AccessListBytes, testing::ValuesIn(lists),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain test that does not use the fixture of the same name: the instantiated rows run under
// Protection/AccessListBytes, so the two suites stay apart.
TEST(AccessListBytes, OfAnotherFormAreNoList) {
    const auto good = acl_bytes({owner_rw, group_r, other_none});
    // Three ways to be malformed: another version number, an entry one byte short (27 of 28
    // bytes), and a text too short even for the header.
    for (const auto& bytes : {acl_bytes({owner_rw}, 1), std::vector<unsigned char>(good.begin(), good.end() - 1),
                              std::vector<unsigned char>(good.begin(), good.begin() + 3)}) {
        EXPECT_FALSE(pwprompt::parse_access_list(bytes.data(), bytes.size())) << bytes.size() << " bytes";
    }
    // The header alone is a valid list with no entries, which must not be confused with bytes that
    // cannot be read.
    const auto empty = acl_bytes({});
    EXPECT_TRUE(pwprompt::parse_access_list(empty.data(), empty.size()));
}

struct Switch {
    const char* name;
    const char* text;
    bool whole;
};

void PrintTo(const Switch& value, std::ostream* out) { *out << value.name; }

// Each passwd line counts, also a second one and one without a line end, while other databases and
// indented lines are ignored. The sources files, systemd and compat keep the listing whole, a
// bracketed action is not a source, and with no passwd line the listing counts as whole.
const Switch switches[] = {
    {"FilesAlone", "passwd: files\ngroup: files\n", true},
    {"FilesAndSystemd", "passwd:\tfiles systemd\n", true},
    {"Compat", "passwd: compat\n", true},
    {"WithAnAction", "passwd: files [NOTFOUND=return] systemd\n", true},
    {"NoPasswdLine", "group: files ldap\n", true},
    {"Ldap", "passwd: files ldap\n", false},
    {"SssAfterTabs", "passwd:\t\tfiles\tsss\n", false},
    {"SecondPasswdLine", "passwd: files\npasswd: winbind\n", false},
    {"NoLineEnd", "passwd: files nis", false},
    {"IndentedIsNoPasswdLine", " passwd: ldap\n", true},
};

class NsswitchReading : public testing::TestWithParam<Switch> {};

TEST_P(NsswitchReading, ListsAccountsWholeOnlyFromFiles) {
    EXPECT_EQ(pwprompt::accounts_listed_whole(GetParam().text), GetParam().whole);
}

INSTANTIATE_TEST_SUITE_P(Protection, NsswitchReading, testing::ValuesIn(switches),
                         [](const auto& info) { return std::string(info.param.name); });

struct Awkward {
    const char* name;
    const char* path;
    // True where quoting must leave the path unchanged. The other rows leave the form of the
    // quoting open and check only what the shell makes of it.
    bool as_is;
};

void PrintTo(const Awkward& value, std::ostream* out) { *out << value.name; }

// Unquoted, these would be split, expanded or run: the line end would start a second command, and
// the row of two quotes would be read as an empty word.
const Awkward awkward[] = {
    {"Plain", "/usr/local/etc/pwprompt/password.hash", true},
    {"AllowedMarks", "/a_b-c+d,e:f@g%h.i", true},
    {"Space", "/opt/a b/etc", false},
    {"Semicolon", "/opt/a b;touch X/etc", false},
    {"Quote", "/opt/it's/etc", false},
    {"Quotes", "''", false},
    {"LineEnd", "/opt/a\ntouch X", false},
    {"Dollar", "/opt/$(touch X)/$HOME", false},
    {"Backquote", "/opt/`touch X`", false},
    {"Star", "/opt/*", false},
    {"Tilde", "~root/etc", false},
    {"NotAscii", "/opt/\xc3\xa9t\xc3\xa9", false},
    {"NotUtf8", "/opt/\xff\xfe", false},
    {"Empty", "", false},
};

class SuggestedCommand : public testing::TestWithParam<Awkward> {};

// What the shell reads back is the path, one word, whatever it holds.
TEST_P(SuggestedCommand, IsReadBackAsThePathAlone) {
    const std::string quoted = pwprompt::shell_quoted(std::string(GetParam().path));
    if (GetParam().as_is) {
        EXPECT_EQ(quoted, GetParam().path);
    }
    // printf repeats its format for each argument, so every word gets a bar of its own: /opt/a
    // b/etc left unquoted would print /opt/a|b/etc|end instead of /opt/a b/etc|end. The final end
    // appears only if the commands before it succeeded.
    FILE* shell = popen(("cd / && printf '%s|' " + quoted + " && printf end").c_str(), "r");
    ASSERT_NE(shell, nullptr);
    std::string out;
    // The result is kept as an int, because the byte 0xff in the NotUtf8 row could be taken for
    // EOF once narrowed to a char.
    for (int c; (c = std::fgetc(shell)) != EOF;) {
        out += static_cast<char>(c);
    }
    // pclose waits for the shell and returns its wait status, where 0 means a normal exit with
    // code 0.
    EXPECT_EQ(pclose(shell), 0);
    EXPECT_EQ(out, std::string(GetParam().path) + "|end");
}

INSTANTIATE_TEST_SUITE_P(Protection, SuggestedCommand, testing::ValuesIn(awkward),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
