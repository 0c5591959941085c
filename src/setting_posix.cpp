#include "setting.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace pwprompt {
namespace {

[[noreturn]] void fail(const std::filesystem::path& path, int error) {
    throw std::system_error(error, std::generic_category(), path.string());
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

// The old file's permission bits, never world-writable; 0644 for a new one.
mode_t mode_for(const std::filesystem::path& path) {
    struct stat old {};
    if (stat(path.c_str(), &old) == 0) {
        return old.st_mode & 0775;
    }
    return 0644;
}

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

// Closes fd whatever happens.
int fill_file(int fd, const std::string& text, mode_t mode) {
    int error = fchmod(fd, mode) != 0 ? errno : write_all(fd, text);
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

void replace_setting(const std::filesystem::path& path, const std::string& hash) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    const QuietSignals quiet;
    std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        fail(folder, errno);
    }
    int error = fill_file(fd, hash + "\n", mode_for(path));
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(temporary.c_str());
        fail(path, error);
    }
    if (const int unsynced = sync_folder(folder); unsynced != 0) {
        fail(folder, unsynced);
    }
}

}  // namespace pwprompt
