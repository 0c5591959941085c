// pwprompt-admin's uninstall: what one install wrote, removed through the
// walk of root_tree.hpp.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "root_tree.hpp"

namespace pwprompt {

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

}  // namespace pwprompt
