#include "admin_uninstall.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>

#include "account_names_posix.hpp"
#include "admin_places.hpp"
#include "descriptor_posix.hpp"
#include "failure.hpp"
#include "layout.hpp"
#include "report.hpp"

namespace pwprompt {

namespace fs = std::filesystem;

Removal::Removal(const fs::path& build) : build_(build), manifest_(build / "install_manifest.txt") {
    std::ifstream listed(manifest_);
    if (!listed) {
        fail(manifest_, "No such file; install from " + utf8_of(build) + " first");
    }
    const std::string program = "/" + fs::path(layout::programs).lexically_normal().string() + "/pwprompt";
    for (std::string line; std::getline(listed, line);) {
        if (line.empty()) {
            continue;
        }
        files_.emplace_back(line);
        if (line.size() > program.size() && line.compare(line.size() - program.size(), program.size(), program) == 0) {
            prefix_ = line.substr(0, line.size() - program.size());
        }
    }
}

// Whether the folder may be changed: reached through places that only root
// and the running user may change. Anything else is named once, and left.
bool Removal::reachable(const fs::path& folder, std::optional<RootFolder>& opened) const {
    try {
        opened = RootFolder::open(folder, guarded);
        return true;
    } catch (const Failure& refused) {
        report("uninstall", std::string("left ") + utf8_of(folder) + ": " + refused.what());
        left_untrusted_ = true;
        return false;
    }
}

void Removal::remove_installed_files() const {
    for (const fs::path& file : files_) {
        folders_.insert(file.parent_path());
        std::optional<RootFolder> folder;
        if (missing(file) || !reachable(file.parent_path(), folder)) {
            continue;
        }
        const std::string name = file.filename().string();
        const Descriptor opened(openat(folder->fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status {};
        // A hard link to it kept elsewhere must not stay privileged.
        if (opened && fstat(opened.get(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 06000) != 0 &&
            fchmod(opened.get(), status.st_mode & 0777) != 0) {
            fail(file, "cannot take away its set-id bits: " + system_text(errno));
        }
        if (unlinkat(folder->fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
            fail(file, "cannot remove it: " + system_text(errno));
        }
    }
    if (prefix_) {
        folders_.insert(placed(*prefix_, layout::setting).parent_path());
    }
}

void Removal::remove_records() const {
    if (!prefix_) {
        return;
    }
    const fs::path records = placed(*prefix_, layout::records);
    std::optional<RootFolder> folder;
    if (missing(records) || !reachable(records.parent_path(), folder)) {
        return;
    }
    std::optional<RootFolder> held;
    try {
        held = folder->find(records.filename().string());
    } catch (const Failure& refused) {
        report("uninstall", std::string("left ") + refused.what());
        left_untrusted_ = true;
        return;
    }
    if (!held) {
        return;
    }
    DIR* entries = fdopendir(dup(held->fd()));
    if (entries == nullptr) {
        fail_system(records, errno);
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closing(entries, closedir);
    while (const dirent* entry = readdir(entries)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && unlinkat(held->fd(), name.c_str(), 0) != 0) {
            fail(records / name, "cannot remove it: " + system_text(errno));
        }
    }
    if (unlinkat(folder->fd(), records.filename().c_str(), AT_REMOVEDIR) != 0) {
        fail(records, "cannot remove it: " + system_text(errno));
    }
}

void Removal::remove_own_folders() const {
    std::vector<fs::path> own;
    for (const fs::path& folder : folders_) {
        // The folders named for pwprompt are its own; a shared one such as
        // bin or share/man/man1 is left to whoever else uses it.
        if (folder.filename() == "pwprompt" && !missing(folder)) {
            own.push_back(folder);
        }
    }
    std::sort(own.begin(), own.end(), [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
    for (const fs::path& folder : own) {
        std::optional<RootFolder> parent;
        if (!reachable(folder.parent_path(), parent)) {
            continue;
        }
        if (unlinkat(parent->fd(), folder.filename().c_str(), AT_REMOVEDIR) == 0) {
            continue;
        }
        std::string held;
        std::error_code unused;
        for (const auto& entry : fs::directory_iterator(folder, unused)) {
            held += (held.empty() ? "" : " ") + utf8_of(entry.path().filename());
        }
        report("uninstall", "kept " + utf8_of(folder) + ", which still holds: " + held);
        kept_ = true;
    }
}

int Removal::finish() const {
    if (left_untrusted_) {
        report("uninstall", "left what is reached through a place that a user other than root may change, and " +
                                utf8_of(manifest_) + " with it; judge it, then remove it by hand");
        return 1;
    }
    if (unlink(manifest_.c_str()) != 0) {
        fail_system(manifest_, errno);
    }
    say("uninstall: removed what " + utf8_of(build_) + " installed");
    if (kept_) {
        report("uninstall", "remove what is kept by hand, if it is no longer wanted");
    }
    return 0;
}

}  // namespace pwprompt
