// pwprompt-admin's protect, check and after-install: an installed tree
// judged through the walk of root_tree.hpp, then given to root and the
// group of a protected install.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "descriptor.hpp"
#include "root_tree.hpp"

namespace pwprompt {

// Throws Failure unless run by root.
void require_root();

// Throws Failure, naming why and the default group, for a group that
// another user is in or that is root's (protection::shared_group).
void require_group_of_its_own(gid_t group);

// The group's id, the group made as a system group when missing. Throws
// Failure, before anything is changed, for a group that another user is
// in or that is root's (protection::shared_group), naming the default.
gid_t group_for_protection(const std::string& name);

// An installed tree: its program, its setting and the way to its records,
// every folder judged once when it is made, before anything is changed.
class InstalledTree {
public:
    explicit InstalledTree(const std::filesystem::path& prefix);

    // The program, the setting and the records folder given the marks of
    // a protected install (protection.hpp), the records folder made with
    // its parents when missing. An access list on the setting or the
    // records folder, or handed down by the setting's folder or the records
    // folder, that lets someone outside the group read or change them is
    // removed first, each said on standard error under command.
    void protect(gid_t group, const char* command) const;
    // Throws Failure, saying what to change, unless a user with no powers
    // can run the program and the program can read the setting and the
    // records with the group.
    void check_usable(gid_t group) const;
    std::string protected_summary(const std::string& group) const;
    // The group of a tree that was protected, judged by its setting and
    // records folder (an install has just replaced the program); nothing
    // for one that was not. Throws Failure, naming the mend, where they
    // disagree.
    std::optional<gid_t> protected_group() const;
    // One line on standard error while the setting is the delivered one.
    void tell_if_published(const char* command) const;

private:
    RootFolder tree_;
    std::optional<RootFolder> programs_;
    Descriptor program_;
    std::optional<RootFolder> setting_folder_;
    Descriptor setting_;
    // The deepest folder of the way to the records that exists, and the
    // names below it still to be made.
    mutable std::optional<RootFolder> records_at_;
    mutable std::vector<std::string> records_missing_;
    std::filesystem::path program_path_, setting_path_, records_path_;
};

}  // namespace pwprompt
