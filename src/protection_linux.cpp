/*
 * Decides whether an installed tree is a protected one by comparing the owner, group and mode
 * found on its places with those a protected install gives them. A ProtectedTree fixes its paths
 * when built, but reads the marks from disk anew at every question. Those marks go through one
 * rule, judge(), which touches no files and so can be asked about marks from elsewhere. Callers
 * then differ in how they take a disagreement: state() and protected_group() throw, while
 * is_protected_setting() answers false.
 */
#include "protection.hpp"

#include <cerrno>

#include "account_names_posix.hpp"
#include "failure.hpp"
#include "layout.hpp"

namespace pwprompt {

namespace fs = std::filesystem;

// The mask drops the file type bits, so that modes compare equal to the layout's: 0100640 becomes
// 0640.
Mark mark_of(const struct stat& status) { return Mark{status.st_uid, status.st_gid, status.st_mode & 07777}; }

std::string mark_text(const Mark& mark) {
    return user_name(mark.owner) + ":" + group_name(mark.group) + " " + mode_text(mark.mode);
}

namespace protection {

Mark program(gid_t group) { return Mark{0, group, layout::protected_program_mode}; }
Mark setting(gid_t group) { return Mark{0, group, layout::protected_setting_mode}; }
Mark records(gid_t group) { return Mark{0, group, layout::protected_records_mode}; }

Mark expected(Place place, gid_t group) {
    switch (place) {
    case Place::program:
        return program(group);
    case Place::setting:
        return setting(group);
    case Place::records:
        break;
    }
    return records(group);
}

namespace {

// Whether a place says, by itself, that a group guards the tree.
bool marked(Place place, const Mark& mark) {
    // Root's own group guards nothing, so a plain root:root file never marks a tree, whatever its
    // mode.
    if (mark.owner != 0 || mark.group == 0) {
        return false;
    }
    switch (place) {
    case Place::program:
        return (mark.mode & S_ISGID) != 0;
    case Place::setting:
        // Mode 0640 marks the tree; 0644, which others may read, does not.
        return (mark.mode & S_IROTH) == 0;
    case Place::records:
        break;
    }
    return true;
}

}  // namespace

// The first marked place, in the order of the array, names the group; then the places are held
// against that group from the start again. With an unmarked program and a setting of root:50 mode
// 0640, the group is 50 and the program is what differs.
TreeState judge(const TreeMarks& marks) {
    const std::pair<Place, const std::optional<Mark>*> places[] = {
        {Place::program, &marks.program}, {Place::setting, &marks.setting}, {Place::records, &marks.records}};
    TreeState state;
    for (const auto& [place, mark] : places) {
        if (*mark && marked(place, **mark)) {
            state.kind = TreeState::protected_tree;
            state.group = (*mark)->group;
            break;
        }
    }
    if (state.kind == TreeState::unprotected) {
        return state;
    }
    for (const auto& [place, mark] : places) {
        const bool may_be_missing = place != Place::records;
        // A missing place passes unless it is the records folder; one that exists must match in
        // owner, group and mode alike.
        if (*mark ? !(**mark == expected(place, state.group)) : !may_be_missing) {
            state.kind = TreeState::disagreeing;
            state.differs = place;
            break;
        }
    }
    return state;
}

std::optional<std::string> shared_group(gid_t group, const GroupMembers& members) {
    if (group == 0) {
        return std::string("it is root's group");
    }
    return others_in(members, "");
}

std::optional<std::string> shared_group(gid_t group) { return shared_group(group, members_of(group)); }

}  // namespace protection

namespace {

fs::path placed(const fs::path& tree, const char* place) {
    const fs::path path(place);
    return path.is_absolute() ? path : tree / path;
}

std::optional<Mark> found(const fs::path& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        // Only ENOENT counts as missing; another error throws, so that an unreadable place is not
        // judged as an absent one.
        if (errno == ENOENT) {
            return std::nullopt;
        }
        fail_system(path, errno);
    }
    return mark_of(status);
}

}  // namespace

ProtectedTree::ProtectedTree(const fs::path& tree)
    : program_(placed(tree, layout::programs) / "pwprompt"),
      setting_(placed(tree, layout::setting)),
      records_(placed(tree, layout::records)) {}

const fs::path& ProtectedTree::path(Place place) const {
    return place == Place::program ? program_ : place == Place::setting ? setting_ : records_;
}

TreeMarks ProtectedTree::marks() const { return TreeMarks{found(program_), found(setting_), found(records_)}; }

TreeState ProtectedTree::state() const {
    const TreeState state = protection::judge(marks());
    if (state.kind == TreeState::disagreeing) {
        refuse_disagreeing(state);
    }
    return state;
}

std::optional<gid_t> ProtectedTree::protected_group() const {
    const TreeState now = state();
    return now.kind == TreeState::protected_tree ? std::optional<gid_t>(now.group) : std::nullopt;
}

// Device and inode identify the file whatever path it was opened by. The marks are judged first,
// and a failure to read them still throws.
bool ProtectedTree::is_protected_setting(const struct stat& file) const {
    struct stat setting {};
    return protection::judge(marks()).kind == TreeState::protected_tree && lstat(setting_.c_str(), &setting) == 0 &&
           setting.st_dev == file.st_dev && setting.st_ino == file.st_ino;
}

void ProtectedTree::refuse_disagreeing(const TreeState& state) const {
    // Looked up again for the message, so the mark shown is the present one. The state must be a
    // disagreeing one, as only then do its place and group mean anything.
    const fs::path& place = path(state.differs);
    const auto mark = found(place);
    const std::string is = mark ? "is " + mark_text(*mark) : std::string("is missing");
    fail(place, is + ", where the rest of this protected install asks for " +
                    mark_text(protection::expected(state.differs, state.group)) + "; mend with " + layout::repair);
}

}  // namespace pwprompt
