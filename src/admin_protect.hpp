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

// The group's id, the group made as a system group when missing.
gid_t group_for_protection(const std::string& name);

// An installed tree: its program, its setting and the way to its records,
// every folder judged once when it is made, before anything is changed.
class InstalledTree {
public:
    explicit InstalledTree(const std::filesystem::path& prefix);

    // pwprompt root:<group> 2755, the setting root:<group> 0640, and the
    // records folder root:<group> 2770, made with its parents when missing.
    void protect(gid_t group) const;
    // Throws Failure, saying what to change, unless a user with no powers
    // can run the program and the program can read the setting and the
    // records with the group.
    void check_usable(gid_t group) const;
    std::string protected_summary(const std::string& group) const;
    // The group of a setting that was protected (root:<group> 0640, the
    // group not root's).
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
