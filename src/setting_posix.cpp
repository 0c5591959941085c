#include "setting_change.hpp"
#include "setting_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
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

std::filesystem::path folder_of(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : ".";
}

// The file a chain of symbolic links ends at, existing or not, so that the
// links stay and their target is what changes.
std::filesystem::path follow_links(const std::filesystem::path& named) {
    std::filesystem::path path = named;
    for (int hops = 0;; ++hops) {
        struct stat link {};
        if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            return path;
        }
        if (hops == 40) {
            fail(named, ELOOP);
        }
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(path, error);
        if (error) {
            fail(path, error.value());
        }
        path = target.is_absolute() ? target : folder_of(path) / target;
    }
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
// limit makes the write fail instead of killing the process.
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
// simply locked and removed by the next one.
class Lock {
public:
    explicit Lock(std::filesystem::path path) : path_(std::move(path)) {
        for (;;) {
            fd_ = open(path_.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd_ < 0) {
                fail(path_, errno);
            }
            while (flock(fd_, LOCK_EX) != 0) {
                if (errno != EINTR) {
                    const int error = errno;
                    close(fd_);
                    fail(path_, error);
                }
            }
            struct stat held {};
            struct stat named {};
            if (fstat(fd_, &held) == 0 && lstat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino) {
                return;
            }
            close(fd_);
        }
    }
    ~Lock() {
        unlink(path_.c_str());
        close(fd_);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    std::filesystem::path path_;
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

// The old file's owner, group and permission bits (never world-writable);
// 0644 and ours for a new one. The owner first: changing it may clear bits.
int take_over(int fd, const struct stat* old) {
    if (old == nullptr) {
        return fchmod(fd, 0644) != 0 ? errno : 0;
    }
    if (fchown(fd, old->st_uid, old->st_gid) != 0) {
        return errno;
    }
    return fchmod(fd, old->st_mode & 0775) != 0 ? errno : 0;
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

int sync_folder(const std::filesystem::path& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int error = fsync(fd) != 0 ? errno : 0;
    close(fd);
    return error;
}

}  // namespace

SettingChange::SettingChange(const std::filesystem::path& named) : file_(follow_links(named)) {
    if (faccessat(AT_FDCWD, folder_of(file_).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        refuse(file_, std::string("its folder cannot be written: ") + std::strerror(errno));
    }
    struct stat old {};
    if (lstat(file_.c_str(), &old) != 0) {
        if (errno == ENOENT) {
            return;
        }
        fail(file_, errno);
    }
    if (!S_ISREG(old.st_mode)) {
        refuse(file_, "is not a setting (not a regular file); left as it is");
    }
    if (faccessat(AT_FDCWD, file_.c_str(), W_OK, AT_EACCESS) != 0) {
        refuse(file_, std::string("cannot be written: ") + std::strerror(errno));
    }
    if (!may_give(old.st_uid, old.st_gid)) {
        refuse(file_, "its owner and group cannot be kept by this user; left as it is");
    }
    if (const char* why = not_a_setting(read_setting_file(file_, max_replaced_bytes))) {
        refuse(file_, std::string("is not a setting (") + why + "); left as it is");
    }
}

void SettingChange::replace(const std::string& hash) const {
    const std::filesystem::path folder = folder_of(file_);
    const std::filesystem::path temporary = new_beside(file_);
    const QuietSignals quiet;
    const Lock lock(lock_beside(file_));
    // What a run ended before it could clean up left behind.
    if (unlink(temporary.c_str()) != 0 && errno != ENOENT) {
        fail(temporary, errno);
    }
    // Looked at again under the lock: another run may have replaced it.
    struct stat old {};
    const bool existed = lstat(file_.c_str(), &old) == 0;
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail(folder, errno);
    }
    int error = fill_file(fd, hash + "\n", existed ? &old : nullptr);
    if (error == 0 && rename(temporary.c_str(), file_.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(temporary.c_str());
        fail(file_, error);
    }
    if (const int unsynced = sync_folder(folder); unsynced != 0) {
        fail(folder, unsynced);
    }
}

}  // namespace pwprompt
