/*
 * Takes away what one install wrote, going by its manifest, and reports what stays behind. The
 * constructor reads the listed paths, finds the prefix from the program's own line, then locks and
 * loads the record of made folders. The removing steps share notes: folders_ for the folders met,
 * group_ for the group of a protected install, left_ for what had to stay against the request.
 * remove_own_folders() works from those folders and needs them emptied first. finish() turns the
 * notes into the last messages, the exit status and the fate of the manifest, so it runs last.
 */
#include "admin_uninstall.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <sstream>

#include "account_names_posix.hpp"
#include "admin_build.hpp"
#include "admin_places.hpp"
#include "descriptor_posix.hpp"
#include "failure.hpp"
#include "layout.hpp"
#include "protection.hpp"
#include "report.hpp"
#include "shell_quote.hpp"

namespace pwprompt {

namespace fs = std::filesystem;

namespace {

constexpr const char* command = "uninstall";
constexpr const char* purge_removes = "; uninstall --purge removes ";

bool within(const fs::path& path, const fs::path& folder) {
    // Under /opt/x, the path /opt/x/bin gives bin and is within, while /opt/xy gives ../xy and is
    // not, though its text begins the same. The folder itself gives . and counts as within.
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

std::vector<std::string> entries_of(int folder, const fs::path& shown) {
    // closedir() closes the descriptor the listing was given, so it gets a copy and the caller's
    // stays open. All names are gathered first, so remove_records() can tell an empty folder and
    // unlinks nothing while reading.
    DIR* entries = fdopendir(dup(folder));
    if (entries == nullptr) {
        fail_system(shown, errno);
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closing(entries, closedir);
    std::vector<std::string> names;
    while (const dirent* entry = readdir(entries)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string without_line_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

Removal::Removal(const fs::path& build, bool purge)
    : build_(build), manifest_(build / manifest_name), purge_(purge) {
    check_own_program();
    try {
        read_manifest();
    } catch (const Failure& refused) {
        throw Failure(refused.what() + std::string("; nothing removed"));
    }
    // Locked before the record is read, because finish() writes back a set worked out from made_;
    // a change made by another holder in between would be lost.
    lock_.emplace(build);
    made_ = made_folders(build);
}

void Removal::read_manifest() {
    const auto listed = read_build_file(manifest_);
    if (!listed) {
        fail(manifest_, "No such file; install from " + utf8_of(build_) + " first");
    }
    const std::string program = "/" + fs::path(layout::programs).lexically_normal().string() + "/pwprompt";
    std::istringstream lines(*listed);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) {
            continue;
        }
        // A path that CMake split at a ';' in it names something else.
        if (line.front() != '/') {
            fail(manifest_, "lists " + line + ", which is no absolute path");
        }
        files_.emplace_back(line);
        // With programs in bin, the line /opt/x/bin/pwprompt gives the prefix /opt/x. A line no
        // longer than the ending sets none, and the steps for the setting and the records then do
        // nothing.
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
        left(utf8_of(folder) + ": " + refused.what());
        return false;
    }
}

// What goes through here makes finish() return 1 and keep the manifest. What is only reported as
// kept does neither.
void Removal::left(const std::string& what) const {
    report(command, "left " + what);
    left_ = true;
}

// Only the name is removed, never what a link at it leads to; a program
// first loses its set-id bits, so that a hard link to it kept elsewhere is
// no longer privileged.
void Removal::remove_file(const RootFolder& folder, const fs::path& file) const {
    const std::string name = file.filename().string();
    struct stat status {};
    // Looks at the name itself, so a link is no regular file here: it skips the set-id step and is
    // unlinked as a link.
    if (fstatat(folder.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return;
        }
        fail_system(file, errno);
    }
    if (S_ISDIR(status.st_mode)) {
        left(utf8_of(file) + ": is a folder, not the file that was installed there");
        return;
    }
    if (S_ISREG(status.st_mode) && (status.st_mode & 06000) != 0) {
        const Descriptor opened(openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat held {};
        // The name may lead to another file since fstatat() looked. Device and inode number
        // together show that the opened file is the one judged, before its mode is changed.
        if (!opened || fstat(opened.get(), &held) != 0 || held.st_ino != status.st_ino ||
            held.st_dev != status.st_dev) {
            fail(file, "changed as it was removed");
        }
        // Noted for finish(), which names the group to the user; group 0 is root's own and not one
        // to suggest removing.
        if ((held.st_mode & S_ISGID) != 0 && held.st_gid != 0) {
            group_ = held.st_gid;
        }
        if (fchmod(opened.get(), held.st_mode & 0777) != 0) {
            fail(file, "cannot take away its set-id bits: " + system_text(errno));
        }
    }
    if (unlinkat(folder.fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
        fail(file, "cannot remove it: " + system_text(errno));
    }
}

void Removal::remove_installed_files() const {
    const auto setting = prefix_ ? std::optional<fs::path>(placed(*prefix_, layout::setting)) : std::nullopt;
    for (const fs::path& file : files_) {
        folders_.insert(file.parent_path());
        std::optional<RootFolder> folder;
        // The setting is passed over even when the manifest lists it, as remove_setting() first
        // has to judge whether it was changed.
        if (file == setting || missing(file) || !reachable(file.parent_path(), folder)) {
            continue;
        }
        remove_file(*folder, file);
    }
}

void Removal::remove_setting() const {
    if (!prefix_) {
        return;
    }
    const fs::path setting = placed(*prefix_, layout::setting);
    folders_.insert(setting.parent_path());
    std::optional<RootFolder> folder;
    if (missing(setting) || !reachable(setting.parent_path(), folder)) {
        return;
    }
    // With purge the text of the setting does not matter, so it goes like any installed file.
    if (purge_) {
        remove_file(*folder, setting);
        return;
    }
    std::optional<Descriptor> fd;
    try {
        fd = open_root_file(*folder, setting_name);
    } catch (const Failure& refused) {
        report(command, std::string("kept ") + refused.what());
        return;
    }
    if (!fd) {
        return;
    }
    struct stat status {};
    if (fstat(fd->get(), &status) == 0 && status.st_gid != 0 &&
        mark_of(status) == protection::setting(status.st_gid)) {
        group_ = status.st_gid;
    }
    // Two things must hold for removal without purge: the manifest lists the setting, and its text
    // is still the delivered one, line ends at the end aside. A setting with the delivered text
    // that the manifest does not list is kept.
    const bool installed = std::find(files_.begin(), files_.end(), setting) != files_.end();
    if (installed && without_line_end(read_up_to(fd->get(), setting, 4096)) == layout::delivered_setting) {
        if (unlinkat(folder->fd(), setting_name, 0) != 0 && errno != ENOENT) {
            fail(setting, "cannot remove it: " + system_text(errno));
        }
        return;
    }
    report(command, "kept " + utf8_of(setting) + ": " +
                        (installed ? std::string("it holds a password changed since the install")
                                   : "an earlier install left it in place, and the install from " + utf8_of(build_) +
                                         " kept it") +
                        purge_removes + "it");
}

void Removal::remove_records() const {
    if (!prefix_) {
        return;
    }
    const fs::path records = placed(*prefix_, layout::records);
    folders_.insert(records.parent_path());
    std::optional<RootFolder> folder;
    if (missing(records) || !reachable(records.parent_path(), folder)) {
        return;
    }
    std::optional<RootFolder> held;
    try {
        held = folder->find(records.filename().string());
    } catch (const Failure& refused) {
        // Not followed, whether or not the records were to go.
        if (purge_) {
            // With purge the records were asked to go and did not, so they count as left and the
            // status becomes 1. Without it they might have stayed anyway, and the status is not
            // touched.
            left(refused.what());
        } else {
            report(command, std::string("kept ") + refused.what());
        }
        return;
    }
    if (!held) {
        return;
    }
    struct stat status {};
    if (fstat(held->fd(), &status) == 0 && status.st_uid == 0 && status.st_gid != 0) {
        group_ = status.st_gid;
    }
    const std::vector<std::string> names = entries_of(held->fd(), records);
    // An empty folder goes even without purge, as no record is lost with it.
    if (!purge_ && !names.empty()) {
        report(command, "kept " + utf8_of(records) + ": it holds the records of wrong answers" + purge_removes +
                            "them");
        return;
    }
    for (const std::string& name : names) {
        // Without AT_REMOVEDIR this removes files but no folders, so a folder among the records
        // stops the uninstall with a Failure.
        if (unlinkat(held->fd(), name.c_str(), 0) != 0) {
            fail(records / name, "cannot remove it: " + system_text(errno));
        }
    }
    if (unlinkat(folder->fd(), records.filename().c_str(), AT_REMOVEDIR) != 0) {
        fail(records, "cannot remove it: " + system_text(errno));
    }
}

// The folders named for pwprompt are its own, and so are those the install
// recorded that it made; a shared one such as bin or share/man/man1 that
// was there before is left to whoever else uses it.
bool Removal::own(const fs::path& folder) const {
    return folder.filename() == "pwprompt" || made_.count(as_recorded(folder)) != 0;
}

// Every folder on the way from the prefix to what the install wrote, and
// above the prefix or outside it only those that are its own: the deepest
// first.
std::vector<fs::path> Removal::folders_of_install() const {
    std::set<fs::path> found;
    for (const fs::path& start : folders_) {
        // With the prefix /opt/x, a start at /opt/x/share/man adds that folder, then /opt/x/share,
        // then /opt/x. The set drops the repeats that come from several starts sharing parents.
        for (fs::path at = start; at.has_relative_path(); at = at.parent_path()) {
            const bool inside = prefix_ && within(at, *prefix_);
            if (!inside && !own(at)) {
                break;
            }
            found.insert(at);
            // A prefix that is not the install's own ends the climb, so a parent of it is not
            // taken up from here even when that one is named pwprompt. An own prefix lets the
            // climb go on to own folders above it.
            if (!own(at) && at == prefix_) {
                break;
            }
        }
    }
    std::vector<fs::path> deepest_first(found.begin(), found.end());
    std::stable_sort(deepest_first.begin(), deepest_first.end(), [](const fs::path& a, const fs::path& b) {
        // Counts the parts of each path, so an inner folder is tried before the one that holds it,
        // which can only then be empty.
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    return deepest_first;
}

void Removal::remove_own_folders() const {
    std::string not_made;
    for (const fs::path& folder : folders_of_install()) {
        if (missing(folder)) {
            continue;
        }
        if (!own(folder)) {
            not_made += " " + shell_quoted(folder);
            continue;
        }
        std::optional<RootFolder> parent;
        if (!reachable(folder.parent_path(), parent)) {
            continue;
        }
        // AT_REMOVEDIR takes away only an empty folder, so files that others put there are not
        // lost.
        if (unlinkat(parent->fd(), folder.filename().c_str(), AT_REMOVEDIR) == 0) {
            continue;
        }
        // Either error may stand for a folder that is not empty, and only then is there a content
        // to list.
        if (errno != ENOTEMPTY && errno != EEXIST) {
            report(command, "kept " + utf8_of(folder) + ": " + system_text(errno));
            continue;
        }
        std::vector<std::string> names;
        std::error_code unused;
        for (const auto& entry : fs::directory_iterator(folder, unused)) {
            names.push_back(utf8_of(entry.path().filename()));
        }
        std::sort(names.begin(), names.end());
        std::string held;
        for (const std::string& name : names) {
            held += (held.empty() ? "" : " ") + name;
        }
        report(command, "kept " + utf8_of(folder) + ", which still holds: " + held);
    }
    if (!not_made.empty()) {
        report(command, "kept what the install from " + utf8_of(build_) +
                            " did not make, which may hold another program's files:" + not_made);
    }
}

int Removal::finish() const {
    // Said before the status is decided, so the group is named whether or not something was left.
    if (group_) {
        const std::string name = group_name(*group_);
        report(command, "kept the group " + name + " of the protected install; remove it with groupdel " +
                            shell_quoted(name) + " once nothing else uses it");
    }
    // Returning here leaves both the manifest and the record of made folders as they were, so
    // uninstall can be run again.
    if (left_) {
        report(command, "left what is named above, and " + utf8_of(manifest_) +
                            " with it; judge it, then remove it by hand");
        return 1;
    }
    if (unlink(manifest_.c_str()) != 0) {
        fail_system(manifest_, errno);
    }
    // The folders kept are still the install's own, for the next uninstall.
    std::set<fs::path> kept;
    // If /opt/x and /opt/x/bin were made and only bin could be removed, the record written back
    // holds just /opt/x.
    std::copy_if(made_.begin(), made_.end(), std::inserter(kept, kept.end()),
                 [](const fs::path& folder) { return !missing(folder); });
    write_made_folders(build_, kept);
    say("uninstall: removed what " + utf8_of(build_) + " installed" +
        (prefix_ ? " into " + utf8_of(*prefix_) : std::string()));
    return 0;
}

}  // namespace pwprompt
