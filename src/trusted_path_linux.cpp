/*
 * Finds the folder that really holds a setting and refuses it when a user outside a small accepted
 * set could alter the way there. The TrustedPlace constructor walks the path through open
 * descriptors: each folder is opened from the one before it, passes check_folder, and replaces it
 * in folder_. Links are expanded by hand into the queue of components still to visit. Once a
 * caller has the setting itself open, check_setting_file judges that descriptor by type, owner,
 * access list and mode. Both checks use the same test of users, trusted, and report through
 * refuse, which shortens the message when the program runs with privileges.
 */
#include "trusted_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <string>
#include <vector>

#include "access_list_linux.hpp"
#include "account_names_posix.hpp"
#include "accounts_linux.hpp"
#include "hardening.hpp"
#include "shell_quote.hpp"

namespace pwprompt {
namespace {

namespace fs = std::filesystem;

// Links are followed by hand, so the kernel's own limit would never apply.
constexpr int max_links = 40;

// Root always passes. The effective user passes only without privileges: uid 1000 running the
// program plainly may own the folders on the way, but the same files are refused once
// runs_with_privileges() is true.
bool trusted(uid_t user) { return user == 0 || (user == geteuid() && !runs_with_privileges()); }

// Follows trusted, so a message names the running user only where that user would be accepted;
// with privileges, or as root, it says just "root".
std::string trusted_users() { return trusted(geteuid()) && geteuid() != 0 ? "root or " + user_name(geteuid()) : "root"; }

// What an access list adds to the owner and mode: the owning group's own
// write access, which the mode's group bits no longer show once a mask
// stands in them, and the first named user or group that may write.
struct Writers {
    // Says only that the owning group can write; whether that matters is left to the callers,
    // which weigh it against private_group.
    bool group_writes = false;
    std::optional<std::string> named_writer;
};

// A file system without access lists has none to judge.
std::optional<Writers> access_list(int fd, const fs::path& place) {
    // Nothing is returned when there is no list, which tells the callers to fall back on the
    // mode's group bits.
    const auto read = read_access_list(fd, place);
    if (!read) {
        return std::nullopt;
    }
    Writers list;
    // An entry grants only what the mask also allows: a group entry of rw- under a mask of r--
    // does not count as writing.
    list.group_writes = (read->group_obj & read->mask & acl::write) != 0;
    for (const AccessEntry& entry : read->entries) {
        if ((entry.permissions & read->mask & acl::write) == 0) {
            continue;
        }
        // A named user who is trusted is passed over and the search goes on, while a named group
        // that may write always counts, since its members are not looked up.
        if (entry.tag == acl::user && !trusted(entry.id)) {
            list.named_writer = "user " + user_name(entry.id);
            break;
        }
        if (entry.tag == acl::group) {
            list.named_writer = "group " + group_name(entry.id);
            break;
        }
    }
    return list;
}

// With privileges every refusal on the way reads alike.
[[noreturn]] void refuse(const fs::path& place, const std::string& why, const char* protected_why) {
    // The detailed reason is dropped here and only the fixed protected_why is shown, so each
    // caller must supply both texts.
    if (runs_with_privileges()) {
        fail(protected_refusal, utf8_of(place) + protected_why);
    }
    fail(place, why);
}

// These are appended straight to the path, hence the leading space.
constexpr const char* not_roots = " is not root's";
constexpr const char* others_write = " may be written by a user other than root";
constexpr const char* cannot_read = " cannot be read";
constexpr const char* others_read = " may be read by a user outside its group";

// A folder on the way may be one that everyone writes if it is sticky, as
// /tmp is: nobody else may remove or rename what is ours in it. A root-owned
// folder whose group writes it is an administrators' folder, as Debian's
// /usr/local is, also with privileges: that group may replace the program
// itself. Access lists have no such exemption.
void check_folder(int fd, const fs::path& place, bool holds_setting, const std::string& guarded = "the setting") {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        fail_system(place, errno);
    }
    if (!trusted(status.st_uid)) {
        refuse(place,
               "user " + user_name(status.st_uid) + " owns this folder, and so could change " + guarded + "; only " +
                   trusted_users() + " may",
               not_roots);
    }
    const bool sticky = (status.st_mode & S_ISVTX) != 0;
    // Stickiness excuses a folder that is only passed through. It does not excuse the one that
    // holds the setting, because there anyone could create the file first while it is still
    // missing.
    if ((status.st_mode & S_IWOTH) != 0 && (holds_setting || !sticky)) {
        refuse(place,
               "anyone may write this folder (mode " + mode_text(status.st_mode) + "), and so change " + guarded + "; " +
                   (sticky ? "keep the setting in a folder of its own" : "mend with chmod o-w " + shell_quoted(place)),
               others_write);
    }
    const auto list = access_list(fd, place);
    if (list && list->named_writer) {
        refuse(place,
               *list->named_writer + " may write it through an access list, and so change " + guarded + "; mend with "
                                     "setfacl -b " + shell_quoted(place),
               others_write);
    }
    // With an access list the mode's group bits show the mask: a folder that reads as 0775 may
    // have an owning group limited to r-x, so the list's own answer is preferred.
    const bool group_writes = list ? list->group_writes : (status.st_mode & S_IWGRP) != 0;
    if (group_writes && status.st_uid != 0 && !private_group(status.st_uid, status.st_gid)) {
        refuse(place,
               "group " + group_name(status.st_gid) + " may write this folder (mode " + mode_text(status.st_mode) +
                   "), and so change " + guarded + "; mend with chmod g-w " + shell_quoted(place),
               others_write);
    }
}

// The root is left out, so "/etc/app" gives "etc" and "app"; the caller handles absolute paths
// itself. A trailing slash gives an empty last part, which the walk skips, and ".." stays as a
// part to be opened like any folder.
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> parts;
    for (const fs::path& part : path.relative_path()) {
        parts.push_back(part.string());
    }
    return parts;
}

std::string link_target(int link, const fs::path& place) {
    std::vector<char> target(PATH_MAX + 1);
    // The empty path makes readlinkat read the link that the descriptor itself refers to, so the
    // name is not looked up a second time.
    const ssize_t size = readlinkat(link, "", target.data(), target.size());
    if (size < 0) {
        fail_system(place, errno);
    }
    // readlinkat cuts a long target short without an error, so a completely filled buffer is taken
    // as too long rather than followed to a wrong place.
    if (static_cast<std::size_t>(size) >= target.size()) {
        fail_system(place, ENAMETOOLONG);
    }
    return std::string(target.data(), static_cast<std::size_t>(size));
}

}  // namespace

void check_trusted_folder(int fd, const fs::path& place, const std::string& guarded) {
    check_folder(fd, place, true, guarded);
}

TrustedPlace::TrustedPlace(const fs::path& named, LookupFailed lookup_failed, const std::string& guarded) {
    // Every failed lookup ends here and must not return, as the walk would go on with a bad
    // descriptor or stale status. Privileges are tested first, so the caller's own handler never
    // gets to reveal the error.
    const auto lookup = [&](SystemError error) {
        if (runs_with_privileges()) {
            fail(protected_refusal, utf8_of(named) + cannot_read);
        }
        if (lookup_failed != nullptr) {
            lookup_failed(named, error);
        }
        fail_system(named, error);
    };
    // Also used in mid-walk, when a link's target is absolute.
    const auto open_root = [&] {
        folder_.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder_) {
            lookup(errno);
        }
        check_folder(folder_.get(), "/", false, guarded);
    };
    fs::path where = named.is_absolute() ? "/" : ".";
    if (named.is_absolute()) {
        open_root();
    } else {
        folder_.reset(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder_) {
            lookup(errno);
        }
        check_folder(folder_.get(), where, false, guarded);
    }
    const std::vector<std::string> parts = components(named);
    // Holds what is still to be visited. For "a/b/c" where b links to "../x", the queue is "c"
    // when b is met and becomes "..", "x", "c".
    std::deque<std::string> rest(parts.begin(), parts.end());
    int links = 0;
    while (!rest.empty()) {
        const std::string part = rest.front();
        rest.pop_front();
        if (part.empty() || part == ".") {
            continue;
        }
        struct stat status {};
        if (fstatat(folder_.get(), part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // Only the last component may be missing, and only with ENOENT; a missing folder
            // earlier on, or any other error, is a failed lookup.
            if (rest.empty() && errno == ENOENT) {
                name_ = part;
                break;
            }
            lookup(errno);
        }
        if (S_ISLNK(status.st_mode)) {
            // The link itself, opened: what is checked is what is read.
            const fs::path place = where / part;
            // O_PATH with O_NOFOLLOW opens the link rather than its target, and fstat then
            // overwrites status, so the type and owner tested below belong to the link that is
            // read.
            const Descriptor link(openat(folder_.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (!link || fstat(link.get(), &status) != 0) {
                lookup(errno);
            }
            if (!S_ISLNK(status.st_mode)) {
                fail(place, "changed while it was looked at");
            }
            if (!trusted(status.st_uid)) {
                refuse(place,
                       "is a link that user " + user_name(status.st_uid) +
                           " owns, and so could point anywhere; only links of " + trusted_users() + " are followed",
                       not_roots);
            }
            // Counted over the whole walk, so links that point at each other end too: 40 are
            // followed and the next one fails with ELOOP.
            if (++links > max_links) {
                lookup(ELOOP);
            }
            const fs::path target = link_target(link.get(), place);
            const std::vector<std::string> more = components(target);
            rest.insert(rest.begin(), more.begin(), more.end());
            // A relative target needs no reset, because folder_ is still the folder that holds the
            // link.
            if (target.is_absolute()) {
                where = "/";
                open_root();
            }
            continue;
        }
        // The last component is recorded without being opened; a folder or a device passes here
        // and is left to check_setting_file.
        if (rest.empty()) {
            name_ = part;
            break;
        }
        // Refused if it became a link since it was looked at.
        folder_.reset(openat(folder_.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder_) {
            lookup(errno);
        }
        where = (where / part).lexically_normal();
        // Links have already been replaced by their targets, so shortening ".." in the text of
        // where keeps it in step with the open folder.
        check_folder(folder_.get(), where, false, guarded);
    }
    // Reached when the path ends in a folder, as "/" or "etc/" does: the walk has already entered
    // it, so the setting is that folder itself.
    if (name_.empty()) {
        name_ = ".";
    }
    // The final folder is judged again under the stricter rule. For "/tmp/x", a sticky /tmp of
    // mode 1777 passes during the walk and is refused here.
    check_folder(folder_.get(), where, true, guarded);
    file_ = where == "." ? fs::path(name_) : where / name_;
}

void check_setting_file(int fd, const fs::path& named, const fs::path& file) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        fail_system(named, errno);
    }
    // Tested before the owner and mode, whose messages speak of a setting that could have been
    // changed.
    if (!S_ISREG(status.st_mode)) {
        refuse(named, S_ISDIR(status.st_mode) ? "is a directory" : "is not a regular file", cannot_read);
    }
    if (!trusted(status.st_uid)) {
        refuse(file,
               "user " + user_name(status.st_uid) + " owns the setting, and so could have changed it; only " +
                   trusted_users() + " may",
               not_roots);
    }
    const std::string mend = ", and so could have changed it; mend with ";
    const std::string or_set = ", or set the password again with pwprompt-passwd";
    const auto list = access_list(fd, file);
    if (list && list->named_writer) {
        refuse(file, *list->named_writer + " may write it through an access list" + mend + "setfacl -b " +
                         shell_quoted(file) + or_set,
               others_write);
    }
    // What the group alone may read must stay the group's.
    if (runs_with_privileges()) {
        // Runs only with privileges, against the effective group, and refuses reading as well as
        // writing by others named in the list.
        if (const auto outsider = access_list_outsider(fd, file, getegid())) {
            refuse(file, *outsider, others_read);
        }
    }
    // Unlike check_folder, this makes no exception for root's files: a root-owned setting that its
    // group may write is refused unless private_group accepts that group.
    const bool group_writes = (list ? list->group_writes : (status.st_mode & S_IWGRP) != 0) &&
                              !private_group(status.st_uid, status.st_gid);
    // When both the group and everyone may write, the group is the one named; the suggested chmod
    // go-w takes away both.
    if ((status.st_mode & S_IWOTH) != 0 || group_writes) {
        refuse(file, std::string(group_writes ? "its group" : "anyone") + " may write the setting (mode " +
                         mode_text(status.st_mode) + ")" + mend + "chmod go-w " + shell_quoted(file) + or_set,
               others_write);
    }
}

std::optional<std::string> access_list_writer(int fd, const fs::path& file) {
    const auto list = access_list(fd, file);
    if (!list || !list->named_writer) {
        return std::nullopt;
    }
    return *list->named_writer + " may write it through an access list";
}

std::optional<std::string> access_list_outsider(int fd, const fs::path& file, gid_t group) {
    const auto list = read_access_list(fd, file);
    const auto entry = list ? first_outsider(*list, group, acl::read | acl::write) : std::nullopt;
    if (!entry) {
        return std::nullopt;
    }
    // The wording follows what the mask leaves: an entry of rw- under a mask of r-- is reported as
    // "read", not "read or change".
    const unsigned given = entry->permissions & list->mask;
    const char* may = (given & acl::read) == 0 ? "change" : (given & acl::write) == 0 ? "read" : "read or change";
    return (entry->tag == acl::user ? "user " + user_name(entry->id) : "group " + group_name(entry->id)) + " may " +
           may + " it through an access list";
}

std::optional<std::string> untrusted_owner(int fd, const fs::path& file) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        fail_system(file, errno);
    }
    return trusted(status.st_uid) ? std::nullopt : std::optional<std::string>("user " + user_name(status.st_uid));
}

}  // namespace pwprompt
