// pwprompt-admin's uninstall: what one install wrote, removed through the
// walk of root_tree.hpp.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "admin_build.hpp"
#include "root_tree.hpp"

namespace pwprompt {

// What one install wrote, as BUILD/install_manifest.txt lists it, removed
// only where it is reached through folders that only root (and the running
// user) may change; everything else is left and named. The setting and the
// records are somebody's: kept and named, unless the setting is still the
// delivered one that this install wrote, or purge asks for both to go.
class Removal {
public:
    Removal(const std::filesystem::path& build, bool purge);
    void remove_installed_files() const;
    void remove_setting() const;
    void remove_records() const;
    // The folders that the install made, when empty, and a line for each
    // one kept, and for those it did not make.
    void remove_own_folders() const;
    // The exit status: 1 when something was left that the install wrote, or
    // that was reached through a place another user may change, and the
    // manifest then stays.
    int finish() const;

private:
    void read_manifest();
    bool reachable(const std::filesystem::path& folder, std::optional<RootFolder>& opened) const;
    void remove_file(const RootFolder& folder, const std::filesystem::path& file) const;
    void left(const std::string& what) const;
    bool own(const std::filesystem::path& folder) const;
    std::vector<std::filesystem::path> folders_of_install() const;
    std::filesystem::path build_, manifest_;
    bool purge_;
    std::vector<std::filesystem::path> files_;
    std::optional<std::filesystem::path> prefix_;
    // Held from the reading of the record of made folders to its writing.
    std::optional<MadeFoldersLock> lock_;
    std::set<std::filesystem::path> made_;
    mutable std::set<std::filesystem::path> folders_;
    mutable std::optional<gid_t> group_;
    mutable bool left_ = false;
};

}  // namespace pwprompt
