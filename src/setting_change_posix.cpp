#include "setting_change.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "descriptor_posix.hpp"
#include "failure.hpp"
#include "layout.hpp"
#include "places.hpp"
#include "protection.hpp"
#include "report.hpp"
#include "setting_file.hpp"
#include "shell_quote.hpp"
#include "trusted_path.hpp"

namespace pwprompt {
namespace {

// Without the right to give a file away, a new file can carry only our
// own user and one of our groups.
bool may_give(uid_t owner, gid_t group) {
    if (geteuid() == 0) {
        return true;
    }
    if (owner != geteuid()) {
        return false;
    }
    if (group == getegid()) {
        return true;
    }
    const int listed = getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(listed < 0 ? 0 : listed) + 1);
    const int count = listed < 0 ? -1 : getgroups(static_cast<int>(groups.size()), groups.data());
    if (count < 0) {
        fail_system("the groups of this process", errno);
    }
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<std::size_t>(i)] == group) {
            return true;
        }
    }
    return false;
}

[[noreturn]] void refuse_as_no_lock(const std::filesystem::path& lock) {
    fail(lock, "is not a lock (not a regular file); left as it is");
}

// Keeps the replacement whole: signals that would end the process wait until
// the new file is in place or the temporary one is gone, and a file-size
// limit makes the write fail instead of killing the process. Held only from
// making the temporary file to the rename, so that a wait for the lock can
// still be ended.
class QuietSignals {
public:
    QuietSignals() {
        sigset_t ending;
        sigemptyset(&ending);
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) {
            sigaddset(&ending, signal_number);
        }
        sigprocmask(SIG_BLOCK, &ending, &old_mask_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &old_xfsz_);
    }
    ~QuietSignals() {
        sigaction(SIGXFSZ, &old_xfsz_, nullptr);
        sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    QuietSignals(const QuietSignals&) = delete;
    QuietSignals& operator=(const QuietSignals&) = delete;

private:
    sigset_t old_mask_{};
    struct sigaction old_xfsz_ {};
};

// An flock on the lock file, which dies with the process however it ends.
// The holder removes the file before letting go, so the folder keeps only
// the setting; a run that took the lock on a file removed meanwhile tries
// again on the one that now has the name. A file left by a killed run is
// simply locked and removed by the next one. The wait for another run is
// told once, and the ending signals keep their usual effect during it:
// nothing has been changed yet.
class Lock {
public:
    Lock(int folder, std::string name, std::filesystem::path shown, const std::filesystem::path& file)
        : folder_(folder), name_(std::move(name)), shown_(std::move(shown)) {
        bool told = false;
        for (;;) {
            // Never blocks, not even on a FIFO put in its place.
            fd_.reset(openat(folder_, name_.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
            if (!fd_) {
                fail_system(shown_, errno);
            }
            struct stat held {};
            if (fstat(fd_.get(), &held) != 0 || !S_ISREG(held.st_mode)) {
                refuse_as_no_lock(shown_);
            }
            if (flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
                if (errno != EWOULDBLOCK) {
                    fail_system(shown_, errno);
                }
                if (!told) {
                    report("pwprompt-passwd", "waiting for another change of " + utf8_of(file));
                    told = true;
                }
                while (flock(fd_.get(), LOCK_EX) != 0) {
                    if (errno != EINTR) {
                        fail_system(shown_, errno);
                    }
                }
            }
            struct stat named {};
            if (fstat(fd_.get(), &held) == 0 && fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                return;
            }
            fd_.reset();
        }
    }
    // Removed while still locked, so that no other run can take a lock on
    // the name in between.
    ~Lock() { unlinkat(folder_, name_.c_str(), 0); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    int folder_;
    std::string name_;
    std::filesystem::path shown_;
    Descriptor fd_;
};

// The program's own tree, as root judges it: its group when protected;
// nothing for an unprotected tree, for a run that is not root's (which
// cannot give a file to root), and where the tree cannot be found. Throws
// Failure, naming the mend, for a tree whose marks disagree, where no new
// setting may be made readable to all.
std::optional<ProtectedTree> own_protected_tree() {
    if (geteuid() != 0) {
        return std::nullopt;
    }
    try {
        return ProtectedTree(own_tree());
    } catch (const Failure&) {
        return std::nullopt;
    }
}

// The old file's owner, group and permission bits, never writable by its
// group or others, nor setuid or setgid, and no access list, inherited from
// the folder or not. A new one is ours and 0644, or as a protected install
// has its setting in a protected tree, before it gets its name. The owner
// first: changing it may clear bits.
void take_over(int fd, const struct stat* old, std::optional<gid_t> group, const std::filesystem::path& shown) {
    const std::optional<Mark> made = group ? std::optional<Mark>(protection::setting(*group)) : std::nullopt;
    if ((old != nullptr && fchown(fd, old->st_uid, old->st_gid) != 0) ||
        (made && fchown(fd, made->owner, made->group) != 0)) {
        fail_system(shown, errno);
    }
    remove_access_list(fd, shown);
    if (fchmod(fd, old != nullptr ? old->st_mode & 0755 : made ? made->mode : 0644) != 0) {
        fail_system(shown, errno);
    }
}

// On disk, whole, when it returns, with the identity it was written with;
// closed either way.
struct stat fill_file(Descriptor file, const std::string& text, const struct stat* old, std::optional<gid_t> group,
                      const std::filesystem::path& shown) {
    take_over(file.get(), old, group, shown);
    write_all(file.get(), text, shown);
    struct stat written {};
    if (fsync(file.get()) != 0 || fstat(file.get(), &written) != 0) {
        fail_system(shown, errno);
    }
    close_checked(file, shown);
    return written;
}

void sync_folder(int folder, const std::filesystem::path& shown) {
    const Descriptor fd(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        fail_system(shown, errno);
    }
    if (fsync(fd.get()) != 0) {
        fail_system(shown, errno);
    }
}

// The existing setting, opened without following a link and read whole
// enough to tell whether it is one; nothing when there is none.
std::pair<std::optional<struct stat>, std::optional<std::string>> look_at(const TrustedPlace& place) {
    const std::filesystem::path& file = place.file();
    const Descriptor fd(
        openat(place.folder(), place.name().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) {
            return {};
        }
        if (errno == ELOOP || errno == ENXIO) {
            refuse_irregular(file);
        }
        fail_system(file, errno);
    }
    struct stat old {};
    if (fstat(fd.get(), &old) != 0 || !S_ISREG(old.st_mode)) {
        refuse_irregular(file);
    }
    const std::string content = read_up_to(fd.get(), file, max_setting_bytes);
    // Kept, its owner would make pwprompt refuse the new setting.
    if (const auto owner = untrusted_owner(fd.get(), file)) {
        fail(file, *owner + " owns it, and pwprompt would refuse it; left as it is: give it to root with chown root " +
                       shell_quoted(file) + ", or name a setting of your own in PWPROMPT_HASH_FILE");
    }
    if (!may_give(old.st_uid, old.st_gid)) {
        fail(file, "its owner and group cannot be kept by this user; left as it is");
    }
    refuse_unless_setting(file, content);
    std::optional<std::string> writers = access_list_writer(fd.get(), file);
    if (!writers && (old.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        writers = "its group or others could write it";
    }
    // A setting kept from others (as a protected one is) is read by no
    // access list either.
    if (!writers && (old.st_mode & S_IROTH) == 0) {
        writers = access_list_outsider(fd.get(), file, old.st_gid);
    }
    return {old, writers};
}

void folder_not_writable(const std::filesystem::path& named, SystemError error) {
    fail(named, "its folder cannot be written: " + system_text(error));
}

}  // namespace

// The folder, held open by the walk that found it.
// The folder, held open by the walk that found it, and the program's own
// tree.
struct SettingChange::Place : TrustedPlace {
    Place(const std::filesystem::path& named, LookupFailed lookup_failed)
        : TrustedPlace(named, lookup_failed), tree(own_protected_tree()) {}
    // The group a new setting is given, the tree judged when one is first
    // to be made: an existing setting keeps its own owner and mode.
    std::optional<gid_t> group_for_new() const {
        return tree ? tree->protected_group() : std::nullopt;
    }
    std::optional<ProtectedTree> tree;
};

SettingChange::~SettingChange() = default;

SettingChange::SettingChange(const std::filesystem::path& named)
    : place_(std::make_unique<const Place>(named, folder_not_writable)) {
    file_ = place_->file();
    const int folder = place_->folder();
    // The folder itself, as "." is found from it.
    if (faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        fail(file_, "its folder cannot be written: " + system_text(errno));
    }
    // A lock that could never be taken is told now, before a password is
    // typed for nothing; Lock looks again when it is taken.
    struct stat lock {};
    if (fstatat(folder, (place_->name() + lock_suffix).c_str(), &lock, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(lock.st_mode)) {
        refuse_as_no_lock(lock_beside(file_));
    }
    struct stat status {};
    if (fstatat(folder, place_->name().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            // Before a password is typed for a setting that cannot be made.
            place_->group_for_new();
            return;
        }
        fail_system(file_, errno);
    }
    if (!S_ISREG(status.st_mode)) {
        refuse_irregular(file_);
    }
    if (faccessat(folder, place_->name().c_str(), W_OK, AT_EACCESS) != 0) {
        fail(file_, "cannot be written: " + system_text(errno));
    }
    others_may_write_ = look_at(*place_).second;
}

void SettingChange::replace(const std::string& hash) const {
    const int folder = place_->folder();
    const std::string temporary = place_->name() + new_suffix;
    const Lock lock(folder, place_->name() + lock_suffix, lock_beside(file_), file_);
    // What a run ended before it could clean up left behind.
    if (unlinkat(folder, temporary.c_str(), 0) != 0 && errno != ENOENT) {
        const int error = errno;
        fail_system(new_beside(file_), error);
    }
    // Looked at again under the lock: another run, or another hand, may
    // have replaced it.
    const std::optional<struct stat> old = look_at(*place_).first;
    const std::optional<gid_t> group = old ? std::nullopt : place_->group_for_new();
    struct stat written {};
    {
        const QuietSignals quiet;
        Descriptor file(openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file) {
            const int error = errno;
            fail_system(folder_of(file_), error);
        }
        try {
            written = fill_file(std::move(file), hash + "\n", old ? &*old : nullptr, group, file_);
            if (renameat(folder, temporary.c_str(), folder, place_->name().c_str()) != 0) {
                fail_system(file_, errno);
            }
        } catch (...) {
            unlinkat(folder, temporary.c_str(), 0);
            throw;
        }
    }
    sync_folder(folder, folder_of(file_));
    // The folder was found once, and its path may since lead elsewhere.
    struct stat named {};
    if (fstatat(AT_FDCWD, file_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != written.st_dev ||
        named.st_ino != written.st_ino) {
        fail(file_, "the password was changed in the file this path led to, but its folder was moved meanwhile, and "
                    "the path no longer leads there");
    }
    wrote_protected_setting_ = place_->tree && place_->tree->is_protected_setting(written);
}

}  // namespace pwprompt
