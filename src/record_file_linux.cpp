#include "record_file_linux.hpp"

#include <pwd.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "account_names_posix.hpp"
#include "descriptor_posix.hpp"
#include "failure.hpp"

namespace pwprompt {
namespace {

// Longer than any record this program writes, account names included.
constexpr std::size_t max_record_bytes = 320;

}  // namespace

Millis now() {
    timespec clock{};
    // A time of 0 would put every slot in the past.
    if (clock_gettime(CLOCK_REALTIME, &clock) != 0) {
        fail_system("the clock", errno);
    }
    return Millis{clock.tv_sec} * 1000 + clock.tv_nsec / 1000000;
}

Lock::Lock(int fd, const std::filesystem::path& shown, std::optional<Millis> patience) : fd_(fd) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (flock(fd_, patience ? LOCK_EX | LOCK_NB : LOCK_EX) != 0) {
        const int error = errno;
        if (error != EINTR && error != EWOULDBLOCK) {
            fail_system(shown, error);
        }
        timespec clock{};
        clock_gettime(CLOCK_MONOTONIC, &clock);
        const Millis waited = Millis{clock.tv_sec - start.tv_sec} * 1000 + (clock.tv_nsec - start.tv_nsec) / 1000000;
        if (error == EWOULDBLOCK && waited >= *patience) {
            throw Held(utf8_of(shown) + ": locked for " + std::to_string(*patience / 1000) +
                       " s by a run of pwprompt, which may be stopped");
        }
        const timespec pause{0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

Lock::~Lock() { flock(fd_, LOCK_UN); }

std::optional<Record> read_record(int fd, const std::filesystem::path& shown, const std::string& account) {
    if (lseek(fd, 0, SEEK_SET) != 0) {
        fail_system(shown, errno);
    }
    return record_from(read_up_to(fd, shown, max_record_bytes), account);
}

std::string account_of(uid_t user) {
    const passwd* entry = getpwuid(user);
    const std::string name = entry != nullptr ? entry->pw_name : "";
    return storable_account(name) ? name : "";
}

std::string local_time(Millis at, const char* format) {
    const time_t second = static_cast<time_t>((at + 999) / 1000);
    struct tm local {};
    char text[32] = "";
    if (localtime_r(&second, &local) == nullptr || std::strftime(text, sizeof text, format, &local) == 0) {
        return std::to_string(second) + " s after the epoch";
    }
    return text;
}

std::optional<std::string> not_made_here(const struct stat& status, uid_t user, gid_t group) {
    if (S_ISLNK(status.st_mode)) {
        return "a symbolic link";
    }
    if (!S_ISREG(status.st_mode)) {
        return "not a regular file";
    }
    if (status.st_nlink != 1) {
        return "a file with " + std::to_string(status.st_nlink) + " names (hard links)";
    }
    if (status.st_uid != 0 && status.st_uid != user) {
        return "owned by " + user_name(status.st_uid);
    }
    if (status.st_gid != group) {
        return "of the group " + group_name(status.st_gid);
    }
    if ((status.st_mode & 0007) != 0) {
        return "open to others (" + mode_text(status.st_mode) + ")";
    }
    return std::nullopt;
}

bool is_record_name(const char* name) {
    if (*name == '\0') {
        return false;
    }
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace pwprompt
