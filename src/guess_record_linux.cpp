#include "guess_record.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "account_names_posix.hpp"
#include "descriptor_posix.hpp"
#include "failure.hpp"
#include "places.hpp"
#include "report.hpp"
#include "trusted_path.hpp"

namespace pwprompt {
namespace {

namespace fs = std::filesystem;

// Longer than any record this program writes.
constexpr std::size_t max_record_bytes = 64;

constexpr const char* mend = "; mend with " PWPROMPT_REPAIR;

Millis now() {
    timespec clock{};
    clock_gettime(CLOCK_REALTIME, &clock);
    return Millis{clock.tv_sec} * 1000 + clock.tv_nsec / 1000000;
}

// Held only while a record is read and written, never while anyone types.
class Lock {
public:
    Lock(int fd, const fs::path& shown) : fd_(fd) {
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                fail_system(shown, errno);
            }
        }
    }
    ~Lock() { flock(fd_, LOCK_UN); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    int fd_;
};

std::optional<GuessRecord> read_record(int fd, const fs::path& shown) {
    if (lseek(fd, 0, SEEK_SET) != 0) {
        fail_system(shown, errno);
    }
    return record_from(read_up_to(fd, shown, max_record_bytes));
}

// A write cut short leaves text that is no record, which counts as the
// longest delay: never fewer failures than were stored.
void write_record(int fd, const GuessRecord& record, const fs::path& shown) {
    const std::string text = record_text(record);
    if (lseek(fd, 0, SEEK_SET) != 0) {
        fail_system(shown, errno);
    }
    write_all(fd, text, shown);
    if (ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
        fail_system(shown, errno);
    }
}

// The folder, reached by the walk that finds the setting, and only its
// group's: users out of the group can neither reach nor change a record.
Descriptor open_records_folder(const fs::path& folder) {
    try {
        const TrustedPlace place(folder);
        Descriptor opened(openat(place.folder(), place.name().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!opened) {
            fail_system(folder, errno);
        }
        struct stat status {};
        if (fstat(opened.get(), &status) != 0) {
            fail_system(folder, errno);
        }
        const mode_t access = status.st_mode & 0777;
        if (status.st_uid != 0 || status.st_gid != getegid() || access != 0770) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
            fail(folder, "is " + user_name(status.st_uid) + ":" + group_name(status.st_gid) + " " + mode +
                             ", not root:" + group_name(getegid()) + " 2770");
        }
        return opened;
    } catch (const Failure& error) {
        throw Failure(error.what() + std::string(mend));
    }
}

// What this program made: a regular file of the caller or root, in the
// group, with one name and no access for others.
bool made_here(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_nlink == 1 && (status.st_uid == 0 || status.st_uid == getuid()) &&
           status.st_gid == getegid() && (status.st_mode & 0007) == 0;
}

// Anything else under the record's name (a link, another user's file, one
// the group cannot write) is removed and made anew, and counts as a damaged
// record.
Descriptor open_record(int folder, const std::string& name, const fs::path& shown, bool& damaged) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        Descriptor file(
            openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0660));
        const int opening = file ? 0 : errno;
        struct stat status {};
        if (file && fstat(file.get(), &status) != 0) {
            fail_system(shown, errno);
        }
        if (file && made_here(status)) {
            // Whatever the caller's umask took away.
            if (status.st_uid == getuid() && (status.st_mode & 0777) != 0660 && fchmod(file.get(), 0660) != 0) {
                fail_system(shown, errno);
            }
            return file;
        }
        if (unlinkat(folder, name.c_str(), 0) != 0) {
            fail_system(shown, opening != 0 ? opening : errno);
        }
        damaged = true;
    }
    fail(shown, "is made anew by another run as it is made");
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

}  // namespace

fs::path guess_records_path() {
    const fs::path built_for(PWPROMPT_STATE);
    return built_for.is_absolute() ? built_for : own_tree() / built_for;
}

Guesses::Guesses() {
    // Without the group, whoever runs the program can read the setting and
    // search it elsewhere; root is never slowed.
    if (getuid() == 0 || getegid() == getgid()) {
        return;
    }
    const fs::path folder_path = guess_records_path();
    const Descriptor folder = open_records_folder(folder_path);
    const std::string name = std::to_string(getuid());
    shown_ = folder_path / name;
    bool damaged = false;
    Descriptor file = open_record(folder.get(), name, shown_, damaged);
    {
        const Lock lock(file.get(), shown_);
        const auto stored = read_record(file.get(), shown_);
        reservation_ = reserve(damaged ? std::nullopt : stored, now());
        write_record(file.get(), reservation_.record, shown_);
    }
    record_ = file.release();
}

// The record was handed over to this object, its one owner.
Guesses::~Guesses() { Descriptor(record_).reset(); }

void Guesses::wait_for_slot() const {
    const Millis left = reservation_.slot - now();
    if (record_ < 0 || left <= 0) {
        return;
    }
    report("pwprompt", waiting_text(reservation_, left));
    const timespec until{static_cast<time_t>(reservation_.slot / 1000),
                         static_cast<long>(reservation_.slot % 1000 * 1000000)};
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

void Guesses::record(bool right) const {
    if (record_ < 0) {
        return;
    }
    const Lock lock(record_, shown_);
    write_record(record_, judged(read_record(record_, shown_), right, now()), shown_);
}

// Emptied in place, under each record's lock, so that a run that holds one
// open starts afresh rather than writing into a removed file.
void clear_guesses() {
    std::error_code unused;
    const fs::path folder_path = geteuid() == 0 ? guess_records_path() : fs::path();
    if (folder_path.empty() || !fs::is_directory(folder_path, unused)) {
        return;
    }
    const TrustedPlace place(folder_path);
    const int listed = openat(place.folder(), place.name().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* entries = listed < 0 ? nullptr : fdopendir(listed);
    if (entries == nullptr) {
        const int error = errno;
        Descriptor(listed).reset();
        fail_system(folder_path, error);
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closing(entries, closedir);
    while (const dirent* entry = readdir(entries)) {
        if (!is_record_name(entry->d_name)) {
            continue;
        }
        const fs::path shown = folder_path / entry->d_name;
        const Descriptor file(
            openat(dirfd(entries), entry->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat status {};
        if (!file || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            continue;
        }
        const Lock lock(file.get(), shown);
        if (ftruncate(file.get(), 0) != 0) {
            fail_system(shown, errno);
        }
    }
}

}  // namespace pwprompt
