// The steps of pwprompt-admin, each judged and made through the walk of
// root_tree.hpp.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <set>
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

// What one install wrote, as BUILD/install_manifest.txt lists it, removed
// only where it is reached through folders that only root (and the running
// user) may change; everything else is left and named.
class Removal {
public:
    explicit Removal(const std::filesystem::path& build);
    void remove_installed_files() const;
    void remove_records() const;
    void remove_own_folders() const;
    // The exit status: 1 when something was left for being reached through
    // a place another user may change, and the manifest then stays.
    int finish() const;

private:
    bool reachable(const std::filesystem::path& folder, std::optional<RootFolder>& opened) const;
    std::filesystem::path build_, manifest_;
    std::vector<std::filesystem::path> files_;
    std::optional<std::filesystem::path> prefix_;
    mutable std::set<std::filesystem::path> folders_;
    mutable bool kept_ = false;
    mutable bool left_untrusted_ = false;
};

// Before root installs into the prefix: throws Failure for a folder of the
// install (programs, helpers, setting, manual pages), or any folder on the
// way, that is a link or that another user may change, and for a link where
// the install would write a file; then makes the missing folders 0755,
// whatever the umask. Only when run by root.
void prepare_install_folders(const std::filesystem::path& prefix);

// The installed programs' set-id bits, taken away before they are replaced,
// so that a hard link to an old one kept elsewhere is no longer privileged.
void take_set_id_bits(const std::filesystem::path& prefix);

}  // namespace pwprompt
