/*
 * Gives an installed tree the owners, groups and modes of a protected one, and reads back whether
 * it has them. The InstalledTree constructor walks to the program, the setting and the records
 * folder and keeps them open; protect and protected_group work on those descriptors, so what was
 * judged is what is changed or read. protect makes missing folders, removes access lists and then
 * sets the marks, and check_usable belongs after it, since it tries the result as a user without
 * powers. protect is const but moves records_at_ and records_missing_ forward, which the later
 * calls rely on.
 */
#include "admin_protect.hpp"

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <tuple>
#include <utility>

#include "account_names_posix.hpp"
#include "admin_places.hpp"
#include "descriptor_posix.hpp"
#include "failure.hpp"
#include "layout.hpp"
#include "protection.hpp"
#include "report.hpp"
#include "run_as_user_linux.hpp"
#include "shell_quote.hpp"
#include "trusted_path.hpp"

namespace pwprompt {
namespace {

namespace fs = std::filesystem;

// The folder of a layout place and the place's last name; an absolute
// place is walked to from /, a relative one from the tree, link by link.
std::optional<RootFolder> folder_of_place(const RootFolder& tree, const char* place) {
    const fs::path folder = fs::path(place).parent_path();
    if (folder.is_absolute()) {
        struct stat status {};
        // A missing folder answers nothing, so that the constructor can report the setting as not
        // installed.
        if (lstat(folder.c_str(), &status) != 0 && errno == ENOENT) {
            return std::nullopt;
        }
        return RootFolder::open(folder, guarded);
    }
    return tree.find_below(folder);
}

// The first user or group outside the protection that the list names with
// read or write, whatever its mask: the mode about to be set replaces it.
std::optional<std::string> outsider_in(int fd, const fs::path& shown, gid_t group, const char* attribute) {
    auto list = read_access_list(fd, shown, attribute);
    if (!list) {
        return std::nullopt;
    }
    // The full mask shows what an entry would grant once the mode is set. An entry with read and
    // write under an empty mask grants nothing now, but a later chmod to 0640 would make the mask
    // r-- and bring its read permission to life.
    list->mask = 07;
    const auto entry = first_outsider(*list, group, acl::read | acl::write);
    if (!entry) {
        return std::nullopt;
    }
    return entry->tag == acl::user ? "user " + user_name(entry->id) : "group " + group_name(entry->id);
}

// Removes what would let someone outside the group read or change the
// open file or folder: its own access list, and for a folder the one it
// hands down to what is made in it.
void remove_outsiders(int fd, const fs::path& shown, gid_t group, bool folder, const char* command) {
    if (const auto who = outsider_in(fd, shown, group, "system.posix_acl_access")) {
        remove_access_list(fd, shown);
        report(command, utf8_of(shown) + ": " + *who + " could read or change it through an access list; that "
                                                        "access list is removed");
    }
    // Only folders have a default list. It grants nothing on the folder itself, but files made
    // there later would start out with it, so it is judged and removed apart from the access list.
    if (const auto who = folder ? outsider_in(fd, shown, group, default_access_list) : std::nullopt) {
        remove_access_list(fd, shown, default_access_list);
        report(command, utf8_of(shown) + ": hands down to what is made in it an access list for " + *who +
                            "; that access list is removed");
    }
}

// Takes line ends off the end only: "x\r\n" becomes "x", and a text of nothing but line ends
// becomes empty.
std::string without_line_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

void require_root() {
    if (geteuid() != 0) {
        fail("must be run as root", "only root may give the program and the setting to root and the group");
    }
}

void require_group_of_its_own(gid_t group) {
    const auto why = protection::shared_group(group);
    if (!why) {
        return;
    }
    const std::string name = group_name(group);
    // Pointing to the default group is no help when that is the very group refused, so the first
    // advice then is to take the others out of it.
    const std::string instead = name == layout::protected_group
                                    ? "take the others out of it, or name a group of its own"
                                    : std::string("name a group of its own, such as the default ") +
                                          layout::protected_group + ", made when missing";
    fail("the group " + name,
         "cannot guard the setting: " + *why + ", and whoever is in it could read the hash; nothing changed; " + instead);
}

gid_t group_for_protection(const std::string& name) {
    if (const struct group* entry = getgrnam(name.c_str())) {
        const gid_t group = entry->gr_gid;
        require_group_of_its_own(group);
        return group;
    }
    // Root's own tool, by its path, with an environment of our own: nothing
    // a user put in PATH or the environment runs as root.
    std::string command = "/usr/sbin/groupadd", system = "--system", path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    // posix_spawn wants pointers to non-const char, hence the named strings above; they must
    // outlive the call. Both arrays end in a null pointer.
    char* argv[] = {command.data(), system.data(), const_cast<char*>(name.c_str()), nullptr};
    char* clean[] = {path.data(), nullptr};
    pid_t child = 0;
    int status = 0;
    // The order of the tests matters: the child is waited for only if it was started, and status
    // is read only after a successful wait. A child killed by a signal has no exit status and
    // counts as a failure.
    if (posix_spawn(&child, command.c_str(), nullptr, nullptr, argv, clean) != 0 || waitpid(child, &status, 0) < 0 ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail("cannot create the group " + name, "groupadd failed");
    }
    // Looked up again because groupadd picks the id itself; its success alone does not tell which
    // one.
    const struct group* made = getgrnam(name.c_str());
    if (made == nullptr) {
        fail("cannot create the group " + name, "it is still unknown");
    }
    return made->gr_gid;
}

// The try covers the member initialisers too, so a refusal of the prefix itself gets the same
// ending. The constructor only opens and looks, which is what makes "nothing changed" true.
InstalledTree::InstalledTree(const fs::path& prefix) try : tree_(RootFolder::open(prefix, guarded)) {
    programs_ = tree_.find_below(layout::programs);
    // Without a programs folder there is nothing to open, and the path is put together just so
    // that the refusal can name it.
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
    for (const fs::path& part : records.relative_path()) {
        // Once one name is missing, those below it are not looked up but noted as missing too. For
        // records at a/b/c with only a there, records_at_ stops at a and records_missing_ holds b
        // and c.
        std::optional<RootFolder> next =
            records_missing_.empty() ? records_at_->find(part.string()) : std::optional<RootFolder>();
        if (next) {
            records_at_ = std::move(next);
        } else {
            records_missing_.push_back(part.string());
        }
    }
    // Joins the part that exists and the part still to be made, so the path names the final folder
    // even before protect has made it.
    records_path_ = records_at_->path();
    for (const auto& name : records_missing_) {
        records_path_ /= name;
    }
    // On such a mount the setgid bit has no effect, and pwprompt could not
    // read the setting for anyone but root.
    struct statvfs mount {};
    if (fstatvfs(program_.get(), &mount) == 0 && (mount.f_flag & ST_NOSUID) != 0) {
        fail(program_path_, "is on a nosuid mount, where it cannot run setgid");
    }
} catch (const Failure& refused) {
    throw Failure(refused.what() + std::string("; nothing changed"));
}

void InstalledTree::protect(gid_t group, const char* command) const {
    for (std::size_t at = 0; at < records_missing_.size(); ++at) {
        // The parents are made 0755 so that they can be passed through, but the records folder
        // itself starts at 0700, closed to others until its mark is set below. With b and c
        // missing, b gets 0755 and c 0700.
        const bool last = at + 1 == records_missing_.size();
        records_at_ = records_at_->make(records_missing_[at], last ? 0700 : 0755);
    }
    // From here on records_at_ is the records folder itself. protected_group reads the empty list
    // as a sign of that, and a second protect makes nothing again.
    records_missing_.clear();
    // The access lists go before the modes are set, because a new mode resets the mask and could
    // make a dormant entry count. The setting's folder loses only its lists; its owner and mode
    // are not among the marks below.
    remove_outsiders(setting_folder_->fd(), setting_folder_->path(), group, true, command);
    remove_outsiders(setting_.get(), setting_path_, group, false, command);
    remove_outsiders(records_at_->fd(), records_path_, group, true, command);
    for (const auto& [fd, mark, shown] :
         {std::tuple{program_.get(), protection::program(group), &program_path_},
          std::tuple{setting_.get(), protection::setting(group), &setting_path_},
          std::tuple{records_at_->fd(), protection::records(group), &records_path_}}) {
        set_owner_and_mode(fd, mark.owner, mark.group, mark.mode, *shown);
    }
}

void InstalledTree::check_usable(gid_t group) const {
    const std::string given = "; the protection is made, but ";
    // as_user gives 0 or an error number. The program is tried with nobody's own group, since a
    // user must be able to start it without being in the protected group; the setting and the
    // records are tried with that group, which the setgid program runs with.
    if (const int error = as_user(nobody_user(), nobody_group(), can_run, program_path_); error != 0) {
        fail(program_path_, "a user other than root cannot run it (" + system_text(error) + ")" + given +
                                "useless: " + folder_to_open_for(program_path_));
    }
    if (const int error = as_user(nobody_user(), group, can_read, setting_path_); error != 0) {
        fail(setting_path_, "pwprompt cannot read it with its group (" + system_text(error) + ")" + given +
                                "no user can be judged: " + folder_to_open_for(setting_path_));
    }
    if (const int error = as_user(nobody_user(), group, can_keep_records, records_path_); error != 0) {
        fail(records_path_, "pwprompt cannot keep its records there with its group (" + system_text(error) + ")" +
                                given + "no user can be judged: " + folder_to_open_for(records_path_));
    }
}

// The modes are those of the layout, not read from the files, so the text holds only for a tree
// that protect has just finished with.
std::string InstalledTree::protected_summary(const std::string& group) const {
    return utf8_of(program_path_) + " runs setgid " + group + "; " + utf8_of(setting_path_) + " is root:" + group +
           " " + mode_text(layout::protected_setting_mode) + "; " + utf8_of(records_path_) + " is root:" + group + " " +
           mode_text(layout::protected_records_mode);
}

std::optional<gid_t> InstalledTree::protected_group() const {
    TreeMarks marks;
    struct stat status {};
    if (fstat(setting_.get(), &status) != 0) {
        fail_system(setting_path_, errno);
    }
    marks.setting = mark_of(status);
    // While part of the way is missing, records_at_ is merely a parent folder, whose mark would
    // mislead. marks.records is then left as it was made, and the setting's mark is what judge has
    // to go by.
    if (records_missing_.empty()) {
        if (fstat(records_at_->fd(), &status) != 0) {
            fail_system(records_path_, errno);
        }
        marks.records = mark_of(status);
    }
    const TreeState state = protection::judge(marks);
    if (state.kind == TreeState::disagreeing) {
        // This call is expected to throw. Were it to return, the line below would answer nothing,
        // as for a tree that was not protected.
        ProtectedTree(tree_.path()).refuse_disagreeing(state);
    }
    return state.kind == TreeState::protected_tree ? std::optional<gid_t>(state.group) : std::nullopt;
}

void InstalledTree::tell_if_published(const char* command) const {
    // The descriptor stays open for the object's life and keeps its position, so a second call
    // would otherwise read from where the first one stopped. This is advice only, and a failed
    // seek just leaves it unsaid.
    if (lseek(setting_.get(), 0, SEEK_SET) != 0) {
        return;
    }
    // The text is compared apart from line ends at its end, so a setting saved again with a
    // different line end is still recognised.
    if (without_line_end(read_up_to(setting_.get(), setting_path_, 4096)) != layout::delivered_setting) {
        return;
    }
    // The command named is the one beside this tree's own program, by its full path and quoted, so
    // that the line can be pasted into a shell even when the prefix holds a blank.
    const fs::path passwd = program_path_.parent_path() / "pwprompt-passwd";
    report(command, utf8_of(setting_path_) + " still accepts the published password; set one of your own with " +
                        (geteuid() == 0 ? "sudo " : "") + shell_quoted(passwd));
}

}  // namespace pwprompt
