#include "trusted_path.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "descriptor_posix.hpp"
#include "failure.hpp"

namespace pwprompt {
namespace {

namespace fs = std::filesystem;

// Links are followed by hand, so the kernel's own limit would never apply.
constexpr int max_links = 40;

bool trusted(uid_t user) { return user == 0 || user == geteuid(); }

std::string user_name(uid_t user) {
    const passwd* entry = getpwuid(user);
    return entry != nullptr ? entry->pw_name : std::to_string(user);
}

std::string group_name(gid_t group) {
    const struct group* entry = getgrgid(group);
    return entry != nullptr ? entry->gr_name : std::to_string(group);
}

std::string trusted_users() {
    return geteuid() == 0 ? "root" : "root or " + user_name(geteuid());
}

// A group named after its owner with no one else in it, as a user's own
// group is: its write access is the owner's.
bool private_group(uid_t owner, gid_t group) {
    const passwd* user = getpwuid(owner);
    if (user == nullptr) {
        return false;
    }
    const std::string name = user->pw_name;
    const struct group* entry = getgrgid(group);
    if (entry == nullptr || name != entry->gr_name) {
        return false;
    }
    for (char** member = entry->gr_mem; *member != nullptr; ++member) {
        if (name != *member) {
            return false;
        }
    }
    return true;
}

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A folder on the way may be one that everyone writes if it is sticky, as
// /tmp is: nobody else may remove or rename what is ours in it. A root-owned
// folder whose group writes it is an administrators' folder, as Debian's
// /usr/local is.
void check_folder(int fd, const fs::path& place, bool holds_setting) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        fail_system(place, errno);
    }
    if (!trusted(status.st_uid)) {
        fail(place, "user " + user_name(status.st_uid) + " owns this folder, and so could change the setting; only " +
                          trusted_users() + " may");
    }
    const bool sticky = (status.st_mode & S_ISVTX) != 0;
    if ((status.st_mode & S_IWOTH) != 0 && (holds_setting || !sticky)) {
        fail(place, "anyone may write this folder (mode " + mode_text(status.st_mode) + "), and so change the setting; " +
                          (sticky ? "keep the setting in a folder of its own" : "mend with chmod o-w " + place.string()));
    }
    if ((status.st_mode & S_IWGRP) != 0 && status.st_uid != 0 && !private_group(status.st_uid, status.st_gid)) {
        fail(place, "group " + group_name(status.st_gid) + " may write this folder (mode " + mode_text(status.st_mode) +
                          "), and so change the setting; mend with chmod g-w " + place.string());
    }
}

std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> parts;
    for (const fs::path& part : path.relative_path()) {
        parts.push_back(part.string());
    }
    return parts;
}

std::string link_target(int link, const fs::path& place) {
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t size = readlinkat(link, "", target.data(), target.size());
    if (size < 0) {
        fail_system(place, errno);
    }
    if (static_cast<std::size_t>(size) >= target.size()) {
        fail_system(place, ENAMETOOLONG);
    }
    return std::string(target.data(), static_cast<std::size_t>(size));
}

}  // namespace

TrustedPlace::TrustedPlace(const fs::path& named, const std::string& lookup_failed) {
    const auto lookup = [&](SystemError error) { fail(named, lookup_failed + system_text(error)); };
    fs::path where = named.is_absolute() ? "/" : ".";
    Descriptor folder(open(where.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        lookup(errno);
    }
    check_folder(folder.get(), where, false);
    const std::vector<std::string> parts = components(named);
    std::deque<std::string> rest(parts.begin(), parts.end());
    int links = 0;
    while (!rest.empty()) {
        const std::string part = rest.front();
        rest.pop_front();
        if (part.empty() || part == ".") {
            continue;
        }
        struct stat status {};
        if (fstatat(folder.get(), part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (rest.empty() && errno == ENOENT) {
                name_ = part;
                break;
            }
            lookup(errno);
        }
        if (S_ISLNK(status.st_mode)) {
            // The link itself, opened: what is checked is what is read.
            const fs::path place = where / part;
            const Descriptor link(openat(folder.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (!link || fstat(link.get(), &status) != 0) {
                lookup(errno);
            }
            if (!S_ISLNK(status.st_mode)) {
                fail(place, "changed while it was looked at");
            }
            if (!trusted(status.st_uid)) {
                fail(place, "is a link that user " + user_name(status.st_uid) +
                                  " owns, and so could point anywhere; only links of " + trusted_users() +
                                  " are followed");
            }
            if (++links > max_links) {
                lookup(ELOOP);
            }
            const fs::path target = link_target(link.get(), place);
            const std::vector<std::string> more = components(target);
            rest.insert(rest.begin(), more.begin(), more.end());
            if (target.is_absolute()) {
                where = "/";
                folder.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (!folder) {
                    lookup(errno);
                }
                check_folder(folder.get(), where, false);
            }
            continue;
        }
        if (rest.empty()) {
            name_ = part;
            break;
        }
        // Refused if it became a link since it was looked at.
        folder.reset(openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder) {
            lookup(errno);
        }
        where = (where / part).lexically_normal();
        check_folder(folder.get(), where, false);
    }
    if (name_.empty()) {
        name_ = ".";
    }
    check_folder(folder.get(), where, true);
    file_ = where == "." ? fs::path(name_) : where / name_;
    folder_ = folder.release();
}

// The walk handed its descriptor over to this place, its one owner.
TrustedPlace::~TrustedPlace() { Descriptor(folder_).reset(); }

std::optional<std::string> others_could_write(const fs::path& file, unsigned long owner, unsigned long group,
                                              unsigned long mode) {
    const auto uid = static_cast<uid_t>(owner);
    if (!trusted(uid)) {
        return "user " + user_name(uid) + " owns the setting, and so could have changed it; only " + trusted_users() +
               " may";
    }
    const bool group_writes = (mode & S_IWGRP) != 0 && !private_group(uid, static_cast<gid_t>(group));
    if ((mode & S_IWOTH) != 0 || group_writes) {
        return std::string(group_writes ? "its group" : "anyone") + " may write the setting (mode " +
               mode_text(static_cast<mode_t>(mode)) + "), and so could have changed it; mend with chmod go-w " +
               file.string() + ", or set the password again with pwprompt-passwd";
    }
    return std::nullopt;
}

}  // namespace pwprompt
