#include "setting_change.hpp"
#include "report.hpp"
#include "trusted_path.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace pwprompt {
namespace {

[[noreturn]] void fail(const std::filesystem::path& path, int error) {
    throw std::system_error(error, std::generic_category(), path.string());
}

[[noreturn]] void refuse(const std::filesystem::path& file, const std::string& why) {
    throw std::runtime_error(file.string() + ": " + why);
}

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
    std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)) + 1);
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<std::size_t>(i)] == group) {
            return true;
        }
    }
    return false;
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
            fd_ = openat(folder_, name_.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
            if (fd_ < 0) {
                fail(shown_, errno);
            }
            struct stat held {};
            if (fstat(fd_, &held) != 0 || !S_ISREG(held.st_mode)) {
                close(fd_);
                refuse(shown_, "is not a lock (not a regular file); left as it is");
            }
            if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
                if (errno != EWOULDBLOCK) {
                    give_up(errno);
                }
                if (!told) {
                    report("pwprompt-passwd", "waiting for another change of " + file.u8string());
                    told = true;
                }
                while (flock(fd_, LOCK_EX) != 0) {
                    if (errno != EINTR) {
                        give_up(errno);
                    }
                }
            }
            struct stat named {};
            if (fstat(fd_, &held) == 0 && fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                return;
            }
            close(fd_);
        }
    }
    ~Lock() {
        unlinkat(folder_, name_.c_str(), 0);
        close(fd_);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    [[noreturn]] void give_up(int error) {
        close(fd_);
        fail(shown_, error);
    }

    int folder_;
    std::string name_;
    std::filesystem::path shown_;
    int fd_ = -1;
};

// Each returns 0 or the errno of the step that failed.
int write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR) {
            return errno;
        }
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    return 0;
}

// The old file's owner, group and permission bits, never writable by its
// group or others, nor setuid or setgid;
// 0644 and ours for a new one. The owner first: changing it may clear bits.
int take_over(int fd, const struct stat* old) {
    if (old == nullptr) {
        return fchmod(fd, 0644) != 0 ? errno : 0;
    }
    if (fchown(fd, old->st_uid, old->st_gid) != 0) {
        return errno;
    }
    return fchmod(fd, old->st_mode & 0755) != 0 ? errno : 0;
}

// Closes fd whatever happens.
int fill_file(int fd, const std::string& text, const struct stat* old) {
    int error = take_over(fd, old);
    if (error == 0) {
        error = write_all(fd, text);
    }
    if (error == 0 && fsync(fd) != 0) {
        error = errno;
    }
    if (close(fd) != 0 && error == 0 && errno != EINTR) {
        error = errno;
    }
    return error;
}

int sync_folder(int folder) {
    const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int error = fsync(fd) != 0 ? errno : 0;
    close(fd);
    return error;
}

std::string beside(const std::string& name, const char* suffix) { return name + suffix; }

std::filesystem::path folder_of(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : ".";
}

// The existing setting, opened without following a link and read whole
// enough to tell whether it is one; false when there is none.
bool look_at(const TrustedPlace& place, struct stat& old) {
    const std::filesystem::path& file = place.file();
    const int fd = openat(place.folder(), place.name().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return false;
        }
        if (errno == ELOOP || errno == ENXIO) {
            refuse(file, "is not a setting (not a regular file); left as it is");
        }
        fail(file, errno);
    }
    std::string content;
    const bool regular = fstat(fd, &old) == 0 && S_ISREG(old.st_mode);
    if (regular) {
        try {
            content = read_up_to(fd, file, max_replaced_bytes);
        } catch (...) {
            close(fd);
            throw;
        }
    }
    close(fd);
    if (!regular) {
        refuse(file, "is not a setting (not a regular file); left as it is");
    }
    if (!may_give(old.st_uid, old.st_gid)) {
        refuse(file, "its owner and group cannot be kept by this user; left as it is");
    }
    if (const char* why = not_a_setting(content)) {
        refuse(file, std::string("is not a setting (") + why + "); left as it is");
    }
    return true;
}

}  // namespace

SettingChange::SettingChange(const std::filesystem::path& named)
    : place_(std::make_shared<const TrustedPlace>(named, "its folder cannot be written: ")) {
    file_ = place_->file();
    const int folder = place_->folder();
    // The folder itself, as "." is found from it.
    if (faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        refuse(file_, std::string("its folder cannot be written: ") + std::strerror(errno));
    }
    struct stat old {};
    if (fstatat(folder, place_->name().c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return;
        }
        fail(file_, errno);
    }
    if (!S_ISREG(old.st_mode)) {
        refuse(file_, "is not a setting (not a regular file); left as it is");
    }
    if (faccessat(folder, place_->name().c_str(), W_OK, AT_EACCESS) != 0) {
        refuse(file_, std::string("cannot be written: ") + std::strerror(errno));
    }
    look_at(*place_, old);
    others_may_write_ = (old.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

void SettingChange::replace(const std::string& hash) const {
    const int folder = place_->folder();
    const std::string temporary = beside(place_->name(), ".new");
    const std::filesystem::path shown_temporary = new_beside(file_);
    const Lock lock(folder, beside(place_->name(), ".lock"), lock_beside(file_), file_);
    // What a run ended before it could clean up left behind.
    if (unlinkat(folder, temporary.c_str(), 0) != 0 && errno != ENOENT) {
        fail(shown_temporary, errno);
    }
    // Looked at again under the lock: another run, or another hand, may
    // have replaced it.
    struct stat old {};
    const bool existed = look_at(*place_, old);
    int error = 0;
    {
        const QuietSignals quiet;
        const int fd = openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            fail(folder_of(file_), errno);
        }
        error = fill_file(fd, hash + "\n", existed ? &old : nullptr);
        if (error == 0 && renameat(folder, temporary.c_str(), folder, place_->name().c_str()) != 0) {
            error = errno;
        }
        if (error != 0) {
            unlinkat(folder, temporary.c_str(), 0);
        }
    }
    if (error != 0) {
        fail(file_, error);
    }
    if (const int unsynced = sync_folder(folder); unsynced != 0) {
        fail(folder_of(file_), unsynced);
    }
}

}  // namespace pwprompt
