// What a protected install is: pwprompt owned by root and set-group-id to a
// group of its own, the setting root's and readable by that group alone,
// and the records of wrong answers in a folder of root's that the group
// alone may change. The group and modes are this build's (layout.hpp); every
// tool that makes, judges or mends a protected install asks this file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "accounts_linux.hpp"

namespace pwprompt {

// The owner, group and permission bits (set-id and sticky bits included)
// of a file or folder, or what a protected install gives it.
struct Mark {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    bool operator==(const Mark& other) const {
        return owner == other.owner && group == other.group && mode == other.mode;
    }
};
Mark mark_of(const struct stat& status);
// "root:<group> 2770", as messages show a mark.
std::string mark_text(const Mark& mark);

// The marks of a tree's three places; nothing for a place that is missing.
struct TreeMarks {
    std::optional<Mark> program, setting, records;
};

enum class Place { program, setting, records };

// What a tree's marks say. Protected: all three of root's, with one group
// and the modes of a protected install. Unprotected: none marked by a group
// of its own (a root-owned program set-group-id to a group other than
// root's, a setting of root's that others may not read, or a records
// folder of root's and a group other than root's). Anything else is a tree
// whose marks disagree, which no tool may take for either: it names the
// first place that differs and what it should be.
struct TreeState {
    enum { unprotected, protected_tree, disagreeing } kind = unprotected;
    gid_t group = 0;
    Place differs = Place::program;
};

namespace protection {

// The marks a protected install gives its places, for its group.
Mark program(gid_t group);
Mark setting(gid_t group);
Mark records(gid_t group);
Mark expected(Place place, gid_t group);

// The rule alone, on marks already read. A missing program or setting
// says nothing either way (a setting may be made, a program installed); a
// missing records folder in a tree marked otherwise is a disagreement.
TreeState judge(const TreeMarks& marks);

// Why a group cannot be a protected install's, as a message says it:
// root's own, or one another user is in (the rule of private_group, with no
// owner); nothing for a group of its own.
std::optional<std::string> shared_group(gid_t group, const GroupMembers& members);
std::optional<std::string> shared_group(gid_t group);

}  // namespace protection

// An installed tree's three places, as this build lays them out: each
// below the tree, or at its absolute path.
class ProtectedTree {
public:
    explicit ProtectedTree(const std::filesystem::path& tree);

    const std::filesystem::path& path(Place place) const;
    // The marks as found now, never through a link.
    TreeMarks marks() const;
    // What they say. Throws Failure "<place>: is <mark>, not <mark>; mend
    // with <the repair>" where they disagree: nothing may be made readable
    // in such a tree, or taken for unprotected.
    TreeState state() const;
    // The group of a protected tree; nothing for an unprotected one.
    // Throws as state() does.
    std::optional<gid_t> protected_group() const;
    // Whether the file (by device and inode) is this tree's setting, and
    // the tree protected; never throws for marks that disagree.
    bool is_protected_setting(const struct stat& file) const;

    // "<place>: is <mark>, not <mark>; mend with <the repair>".
    [[noreturn]] void refuse_disagreeing(const TreeState& state) const;

private:
    std::filesystem::path program_, setting_, records_;
};

}  // namespace pwprompt
