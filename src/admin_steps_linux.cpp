/*
 * Gives an installed pwprompt to root and a group, checks that ordinary users can still use it,
 * readies folders before an install and removes an install again. InstalledTree opens the program,
 * the setting and the records folder while it is constructed and keeps the descriptors, so
 * protect() changes the very files that were judged; check_usable() comes after it, as it tries
 * the new modes from child processes. Removal reads the manifest, and its removing steps note the
 * folders met and what was left. remove_own_folders() works from those folders and finish() from
 * those marks, so these two come last, in that order.
 */
#include "admin_steps.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <utility>

#include "account_names_posix.hpp"
#include "descriptor_posix.hpp"
#include "failure.hpp"
#include "layout.hpp"
#include "report.hpp"

extern char** environ;

namespace pwprompt {
namespace {

namespace fs = std::filesystem;

constexpr const char* guarded = "what is installed there";
// Has to match the last name of layout::setting: the folder is taken from that place, while the
// file in it is opened by this name.
constexpr const char* setting_name = "password.hash";

// Where a place of the layout is for a tree at prefix.
fs::path placed(const fs::path& prefix, const char* place) {
    // Under /opt/x, a place etc/a becomes /opt/x/etc/a, while /etc/a stays as it is, so trees at
    // different prefixes share an absolute place.
    const fs::path path(place);
    return path.is_absolute() ? path : prefix / path;
}

// The folder of a layout place and the place's last name; an absolute
// place is walked to from /, a relative one from the tree, link by link.
std::optional<RootFolder> folder_of_place(const RootFolder& tree, const char* place) {
    const fs::path folder = fs::path(place).parent_path();
    if (folder.is_absolute()) {
        struct stat status {};
        if (lstat(folder.c_str(), &status) != 0 && errno == ENOENT) {
            return std::nullopt;
        }
        return RootFolder::open(folder, guarded);
    }
    return tree.find_below(folder);
}

// Runs check in a child process with only that user and group, and returns
// the error it ended with: the kernel's own word on what they may do.
int as_user(uid_t user, gid_t group, int (*check)(const fs::path&), const fs::path& path) {
    // A child gives up root's identity because setuid() by root cannot be undone; the parent stays
    // root for the steps that follow.
    const pid_t child = fork();
    if (child < 0) {
        fail_system("cannot start a process to check the install", errno);
    }
    if (child == 0) {
        // The order counts: setgroups() and setgid() need root's powers, which setuid() ends.
        // Without setgroups(), a supplementary group of root could let a check succeed that fails
        // for the user.
        if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0) {
            _exit(255);
        }
        // The error number becomes the exit status, 0 meaning allowed, so a refusal with EACCES
        // reaches the parent as 13; 255 is kept apart for an identity that could not be taken.
        // _exit() leaves alone the output buffers and exit handlers copied from the parent.
        _exit(check(path));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            fail_system("cannot check the install", errno);
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) {
        fail("cannot check the install", "the checking process could not take a user's identity");
    }
    return WEXITSTATUS(status);
}

// access() judges by the real user and group, which root's setuid() and setgid() in as_user()
// change along with the effective ones.
int can_run(const fs::path& path) { return access(path.c_str(), X_OK) == 0 ? 0 : errno; }

int can_read(const fs::path& path) {
    // The descriptor is not closed here, since the child exits with the returned value straight
    // away; this belongs only in such a child.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 ? 0 : errno;
}

// Making and opening files in the folder takes write and search permission; listing it is not
// asked for.
int can_keep_records(const fs::path& path) { return access(path.c_str(), W_OK | X_OK) == 0 ? 0 : errno; }

// The first folder from / to path that others may not search, as what to
// change when a user may not reach path.
std::string folder_to_open_for(const fs::path& path) {
    fs::path folder = "/";
    // For /opt/x/bin/pwprompt this looks at /opt, /opt/x and /opt/x/bin in turn, but not at / or
    // the program. stat() follows links, so the mode judged is that of the folder a link leads to.
    for (const fs::path& part : path.parent_path().relative_path()) {
        folder /= part;
        struct stat status {};
        if (stat(folder.c_str(), &status) == 0 && (status.st_mode & S_IXOTH) == 0) {
            return utf8_of(folder) + " lets no other user in (mode " + mode_text(status.st_mode) +
                   "); mend with chmod o+x " + utf8_of(folder);
        }
    }
    return "mend the modes on the way to it";
}

uid_t nobody_user() {
    const passwd* entry = getpwnam("nobody");
    return entry != nullptr ? entry->pw_uid : 65534;
}

gid_t nobody_group() {
    const struct group* entry = getgrnam("nogroup");
    return entry != nullptr ? entry->gr_gid : 65534;
}

std::string without_line_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

bool missing(const fs::path& path) {
    struct stat status {};
    // A link that leads nowhere is not missing, because lstat() looks at the name itself. Errors
    // other than ENOENT count as not missing too, so callers go on and meet the error themselves.
    return lstat(path.c_str(), &status) != 0 && errno == ENOENT;
}

}  // namespace

void require_root() {
    if (geteuid() != 0) {
        fail("must be run as root", "only root may give the program and the setting to root and the group");
    }
}

gid_t group_for_protection(const std::string& name) {
    if (const struct group* entry = getgrnam(name.c_str())) {
        return entry->gr_gid;
    }
    // argv wants writable characters, hence the local strings. The name reaches groupadd as one
    // argument with no shell between, so spaces or quotes in it are not interpreted.
    std::string command = "groupadd", system = "--system";
    char* argv[] = {command.data(), system.data(), const_cast<char*>(name.c_str()), nullptr};
    pid_t child = 0;
    int status = 0;
    // waitpid() runs only when the spawn succeeded; with child still 0 it would wait for any child
    // in the process group.
    if (posix_spawnp(&child, "groupadd", nullptr, nullptr, argv, environ) != 0 || waitpid(child, &status, 0) < 0 ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail("cannot create the group " + name, "groupadd failed");
    }
    // Looked up again, because groupadd chose the id and only the group database tells it.
    const struct group* made = getgrnam(name.c_str());
    if (made == nullptr) {
        fail("cannot create the group " + name, "it is still unknown");
    }
    return made->gr_gid;
}

// The try covers the opening of tree_ as well, so a refused prefix also gets the added words. They
// hold because the constructor only opens and looks: folders still to be made are just noted for
// protect().
InstalledTree::InstalledTree(const fs::path& prefix) try : tree_(RootFolder::open(prefix, guarded)) {
    programs_ = tree_.find_below(layout::programs);
    program_path_ = (programs_ ? programs_->path() : tree_.path() / layout::programs) / "pwprompt";
    auto program = programs_ ? open_root_file(*programs_, "pwprompt") : std::nullopt;
    if (!program) {
        fail(program_path_, "No such file; install pwprompt there first");
    }
    program_ = std::move(*program);
    setting_folder_ = folder_of_place(tree_, layout::setting);
    auto setting = setting_folder_ ? open_root_file(*setting_folder_, setting_name) : std::nullopt;
    if (!setting) {
        fail(placed(tree_.path(), layout::setting), "No such file; install pwprompt there first");
    }
    setting_ = std::move(*setting);
    setting_path_ = setting_folder_->path() / setting_name;
    const fs::path records(layout::records);
    records_at_ = records.is_absolute() ? RootFolder::open("/", guarded) : tree_.find_below(".");
    // With records at a/b/c and only a there, records_at_ ends at a and records_missing_ holds b
    // and c. After the first missing name nothing more is looked up, as nothing can exist below
    // it.
    for (const fs::path& part : records.relative_path()) {
        std::optional<RootFolder> next =
            records_missing_.empty() ? records_at_->find(part.string()) : std::optional<RootFolder>();
        if (next) {
            records_at_ = std::move(next);
        } else {
            records_missing_.push_back(part.string());
        }
    }
    records_path_ = records_at_->path();
    for (const auto& name : records_missing_) {
        records_path_ /= name;
    }
    // On such a mount the setgid bit has no effect, and pwprompt could not
    // read the setting for anyone but root.
    struct statvfs mount {};
    // Asked of the open descriptor, so the answer is for the mount of the very file that protect()
    // changes. A failing fstatvfs() refuses nothing.
    if (fstatvfs(program_.get(), &mount) == 0 && (mount.f_flag & ST_NOSUID) != 0) {
        fail(program_path_, "is on a nosuid mount, where it cannot run setgid");
    }
} catch (const Failure& refused) {
    throw Failure(refused.what() + std::string("; nothing changed"));
}

void InstalledTree::protect(gid_t group) const {
    set_owner_and_mode(program_.get(), 0, group, 02755, program_path_);
    set_owner_and_mode(setting_.get(), 0, group, 0640, setting_path_);
    for (std::size_t at = 0; at < records_missing_.size(); ++at) {
        // The last folder starts as 0700, so that nobody but root gets in before its group and
        // 02770 are set below. Its parents get 0755, so that others can pass through: of b and c,
        // b is made 0755 and c 0700.
        const bool last = at + 1 == records_missing_.size();
        records_at_ = records_at_->make(records_missing_[at], last ? 0700 : 0755);
    }
    // The folders exist now and records_at_ is the last of them, so a second protect() only sets
    // owners and modes again.
    records_missing_.clear();
    set_owner_and_mode(records_at_->fd(), 0, group, 02770, records_path_);
}

void InstalledTree::check_usable(gid_t group) const {
    const std::string given = "; the protection is made, but ";
    // Tried without the protecting group, as an ordinary user starts the program: the setgid bit
    // brings the group in only once it runs.
    if (const int error = as_user(nobody_user(), nobody_group(), can_run, program_path_); error != 0) {
        fail(program_path_, "a user other than root cannot run it (" + system_text(error) + ")" + given +
                                "useless: " + folder_to_open_for(program_path_));
    }
    // From here on the user is still nobody but the group is the protecting one, which is what a
    // running setgid program has to open the 0640 setting with.
    if (const int error = as_user(nobody_user(), group, can_read, setting_path_); error != 0) {
        fail(setting_path_, "pwprompt cannot read it with its group (" + system_text(error) + ")" + given +
                                "no user can be judged: " + folder_to_open_for(setting_path_));
    }
    if (const int error = as_user(nobody_user(), group, can_keep_records, records_path_); error != 0) {
        fail(records_path_, "pwprompt cannot keep its records there with its group (" + system_text(error) + ")" +
                                given + "no user can be judged: " + folder_to_open_for(records_path_));
    }
}

std::string InstalledTree::protected_summary(const std::string& group) const {
    // The modes are written out here, not read back, so they have to change together with those in
    // protect().
    return utf8_of(program_path_) + " runs setgid " + group + "; " + utf8_of(setting_path_) + " is root:" + group +
           " 0640; " + utf8_of(records_path_) + " is root:" + group + " 2770";
}

std::optional<gid_t> InstalledTree::protected_group() const {
    struct stat status {};
    // The mask takes in the set-id and sticky bits, so only exactly 0640 passes: 0644 and 02640
    // both give no group.
    if (fstat(setting_.get(), &status) != 0 || status.st_uid != 0 || status.st_gid == 0 ||
        (status.st_mode & 07777) != 0640) {
        return std::nullopt;
    }
    return status.st_gid;
}

void InstalledTree::tell_if_published(const char* command) const {
    // The descriptor is kept between calls along with its position, so without going back to the
    // start a second call would read from where the first one stopped.
    if (lseek(setting_.get(), 0, SEEK_SET) != 0) {
        return;
    }
    if (without_line_end(read_up_to(setting_.get(), setting_path_, 4096)) != layout::delivered_setting) {
        return;
    }
    const fs::path passwd = program_path_.parent_path() / "pwprompt-passwd";
    report(command, utf8_of(setting_path_) + " still accepts the published password; set one of your own with " +
                        (geteuid() == 0 ? "sudo " : "") + utf8_of(passwd));
}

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
        // With programs in bin, the line /opt/x/bin/pwprompt ends in /bin/pwprompt and gives the
        // prefix /opt/x. A line that is no longer than that ending sets no prefix, and
        // remove_records() then does nothing.
        if (line.size() > program.size() && line.compare(line.size() - program.size(), program.size(), program) == 0) {
            prefix_ = line.substr(0, line.size() - program.size());
        }
    }
}

// Whether the folder may be changed: reached through places that only root
// and the running user may change. Anything else is named once, and left.
bool Removal::reachable(const fs::path& folder, std::optional<RootFolder>& opened) const {
    try {
        // Filled only on success, so callers must not use opened after a false result.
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
        // Noted before the checks, so that the folder of a file already gone is still considered
        // by remove_own_folders().
        folders_.insert(file.parent_path());
        std::optional<RootFolder> folder;
        // Asked in this order, so that a file already gone below a refused folder does not count
        // as left.
        if (missing(file) || !reachable(file.parent_path(), folder)) {
            continue;
        }
        const std::string name = file.filename().string();
        // O_NOFOLLOW makes the open fail on a link and O_NONBLOCK keeps a FIFO from holding it up.
        // What cannot be opened skips the fchmod() and is still unlinked below.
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
    // closedir() closes the descriptor the listing was given, so it gets a copy and held stays
    // open for the unlinkat() calls.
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
    // A folder's path is longer than its parent's, so the longest first means that inner folders
    // are gone before the outer ones are tried.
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
    // Only what was left as untrusted keeps the manifest, so that uninstall can run again. A
    // folder in kept_ does not: the manifest goes and the status is 0.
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

// Each missing folder of relative below from, made 0755 whatever the umask.
RootFolder make_below(RootFolder from, const fs::path& relative) {
    // relative_path() drops a leading /, so an absolute place can be made by a walk begun at /.
    // from moves down one folder with each part, and the deepest one is returned.
    for (const fs::path& part : relative.relative_path()) {
        if (!part.empty() && part != ".") {
            from = from.make(part.string(), 0755);
        }
    }
    return from;
}

void prepare_install_folders(const fs::path& prefix) try {
    if (geteuid() != 0) {
        return;
    }
    fs::path existing = prefix;
    // For /opt/a/b with only /opt there, existing climbs to /opt and a/b is left to make. When the
    // prefix exists, the relative path is . and make_below() makes nothing.
    while (missing(existing) && existing.has_relative_path()) {
        existing = existing.parent_path();
    }
    const RootFolder tree = make_below(RootFolder::open(existing, guarded), prefix.lexically_relative(existing));
    const auto no_link_at = [](const RootFolder& folder, const char* name) {
        struct stat status {};
        // A missing name and an ordinary file both pass; only a link is refused.
        if (fstatat(folder.fd(), name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
            fail(folder.path() / name, "is a link, which the install would write through");
        }
    };
    const fs::path setting(layout::setting);
    // written and names are read by the same index, so an entry added to one needs its partner at
    // the same position in the other.
    const fs::path written[] = {layout::programs, layout::helpers, layout::manual_pages, layout::admin_manual_pages,
                                setting.parent_path()};
    const std::vector<const char*> names[] = {
        {"pwprompt", "pwprompt-passwd"}, {"pause"}, {"pwprompt.1", "pwprompt-passwd.1"}, {"pwprompt-admin.8"},
        {setting_name}};
    // Everything judged before a folder is made.
    for (const fs::path& place : written) {
        if (!place.is_absolute()) {
            // Called only for the Failure it may throw; the folder it finds is dropped.
            tree.find_below(place);
        } else if (!missing(place)) {
            RootFolder::open(place, guarded);
        }
    }
    for (std::size_t at = 0; at < std::size(written); ++at) {
        const fs::path& place = written[at];
        const RootFolder folder = place.is_absolute() ? make_below(RootFolder::open("/", guarded), place)
                                                      : make_below(tree.find_below(".").value(), place);
        for (const char* name : names[at]) {
            no_link_at(folder, name);
        }
    }
} catch (const Failure& refused) {
    throw Failure(refused.what() + std::string("; nothing installed"));
}

void take_set_id_bits(const fs::path& prefix) {
    std::optional<RootFolder> programs;
    try {
        programs = RootFolder::open(prefix, guarded).find_below(layout::programs);
    } catch (const Failure&) {
        // Only an ordinary user's install gets here: root's was judged.
        return;
    }
    for (const char* name : {"pwprompt", "pwprompt-passwd"}) {
        const fs::path shown = programs ? programs->path() / name : fs::path();
        // Without a programs folder, or when the name is missing or a link, old is empty and the
        // name is passed over.
        const Descriptor old(programs ? openat(programs->fd(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                                      : -1);
        struct stat status {};
        // 06000 covers both set-id bits; a mode of 02755 becomes 0755 and the file itself stays
        // for the install to replace.
        if (old && fstat(old.get(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 06000) != 0 &&
            fchmod(old.get(), status.st_mode & 0777) != 0) {
            fail(shown, "cannot take its set-id bits away before replacing it: " + system_text(errno));
        }
    }
}

}  // namespace pwprompt
