#include "guess_record.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "account_names_posix.hpp"
#include "descriptor_posix.hpp"
#include "failure.hpp"
#include "places.hpp"
#include "report.hpp"
#include "trusted_path.hpp"

namespace pwprompt {
namespace {

namespace fs = std::filesystem;

// Longer than any record this program writes, account names included.
constexpr std::size_t max_record_bytes = 320;

constexpr const char* mend = "; mend with protect-install, or by reinstalling the package";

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

std::optional<GuessRecord> read_record(int fd, const fs::path& shown, const std::string& account) {
    if (lseek(fd, 0, SEEK_SET) != 0) {
        fail_system(shown, errno);
    }
    return record_from(read_up_to(fd, shown, max_record_bytes), account);
}

// The account's name as the user database gives it; empty when there is
// none, or none a record can hold.
std::string account_of(uid_t user) {
    const passwd* entry = getpwuid(user);
    const std::string name = entry != nullptr ? entry->pw_name : "";
    return storable_account(name) ? name : "";
}

// The local time of a moment, to the second, rounded up: never earlier
// than the moment itself.
std::string local_time(Millis at, const char* format) {
    const time_t second = static_cast<time_t>((at + 999) / 1000);
    struct tm local {};
    char text[32] = "";
    if (localtime_r(&second, &local) == nullptr || std::strftime(text, sizeof text, format, &local) == 0) {
        return std::to_string(second) + " s after the epoch";
    }
    return text;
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

// What this program made for the user: a regular file of the user or
// root, in the folder's group, with one name and no access for others.
bool made_here(const struct stat& status, uid_t user, gid_t group) {
    return S_ISREG(status.st_mode) && status.st_nlink == 1 && (status.st_uid == 0 || status.st_uid == user) &&
           status.st_gid == group && (status.st_mode & 0007) == 0;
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
        if (file && made_here(status, getuid(), getegid())) {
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
    // Root is never slowed. A set-user-id copy reads with its owner's
    // rights, which no record of the folder's group guards: refused rather
    // than left to judge answers unslowed.
    if (getuid() == 0) {
        return;
    }
    if (geteuid() != getuid()) {
        std::error_code unknown;
        const fs::path program = fs::read_symlink("/proc/self/exe", unknown);
        fail(program.empty() ? fs::path("pwprompt") : program,
             "is set-user-id, under which no wrong answer is slowed; run protect-install, which gives it a group "
             "instead, or take the bit away (chmod u-s)");
    }
    // Without the group, whoever runs the program can read the setting and
    // search it elsewhere.
    if (getegid() == getgid()) {
        return;
    }
    account_ = account_of(getuid());
    const fs::path folder_path = guess_records_path();
    const Descriptor folder = open_records_folder(folder_path);
    const std::string name = std::to_string(getuid());
    shown_ = folder_path / name;
    bool damaged = false;
    Descriptor file = open_record(folder.get(), name, shown_, damaged);
    {
        const Lock lock(file.get(), shown_);
        const auto stored = read_record(file.get(), shown_, account_);
        reservation_ = reserve(damaged ? std::nullopt : stored, now());
        reservation_.record.account = account_;
        write_record(file.get(), reservation_.record, shown_);
    }
    record_ = file.release();
}

// The record was handed over to this object, its one owner.
Guesses::~Guesses() { Descriptor(record_).reset(); }

void Guesses::tell_wait() const {
    const Millis left = reservation_.slot - now();
    if (record_ < 0 || left <= 0) {
        return;
    }
    const std::string name = account_.empty() ? std::to_string(getuid()) : account_;
    report("pwprompt", waiting_text(reservation_, left, local_time(reservation_.slot, "%H:%M:%S"), name));
}

void Guesses::wait_for_slot() const {
    if (record_ < 0 || reservation_.slot <= now()) {
        return;
    }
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
    GuessRecord next = judged(read_record(record_, shown_, account_), right, now());
    next.account = account_;
    write_record(record_, next, shown_);
}

namespace {

// The records' folder, read one name at a time.
class RecordsFolder {
public:
    explicit RecordsFolder(const fs::path& path) {
        const TrustedPlace place(path);
        const int listed =
            openat(place.folder(), place.name().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        entries_ = listed < 0 ? nullptr : fdopendir(listed);
        struct stat status {};
        if (entries_ == nullptr || fstat(listed, &status) != 0) {
            const int error = errno;
            if (entries_ != nullptr) {
                closedir(entries_);
            } else {
                Descriptor(listed).reset();
            }
            fail_system(path, error);
        }
        group_ = status.st_gid;
    }
    ~RecordsFolder() { closedir(entries_); }
    RecordsFolder(const RecordsFolder&) = delete;
    RecordsFolder& operator=(const RecordsFolder&) = delete;

    int fd() const { return dirfd(entries_); }
    gid_t group() const { return group_; }
    // The next record's name, a user id; empty after the last.
    std::string next() {
        while (const dirent* entry = readdir(entries_)) {
            if (is_record_name(entry->d_name)) {
                return entry->d_name;
            }
        }
        return {};
    }

private:
    DIR* entries_ = nullptr;
    gid_t group_ = 0;
};

// Names too large for a user id are no record of anyone.
std::optional<uid_t> id_of(const std::string& name) {
    uid_t id = 0;
    const auto [rest, error] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (error != std::errc() || rest != name.data() + name.size()) {
        return std::nullopt;
    }
    return id;
}

// The user named by name or by id. An unknown name is not shown: it may be
// a password typed in the wrong place.
uid_t user_named(const std::string& named, const char* option) {
    if (const passwd* entry = getpwnam(named.c_str())) {
        return entry->pw_uid;
    }
    const auto id = is_record_name(named.c_str()) ? id_of(named) : std::nullopt;
    if (!id) {
        fail(option, "no such user");
    }
    return *id;
}

// The record as a run of pwprompt for that user would take it: nothing when
// damaged, a fresh one when there is none or another account's.
std::optional<GuessRecord> stored_record(const RecordsFolder& folder, const std::string& name, const fs::path& shown,
                                         uid_t user) {
    const Descriptor file(openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const int opening = file ? 0 : errno;
    if (opening == ENOENT) {
        return GuessRecord{};
    }
    if (opening == ELOOP) {
        return std::nullopt;
    }
    struct stat status {};
    if (!file || fstat(file.get(), &status) != 0) {
        fail_system(shown, opening != 0 ? opening : errno);
    }
    if (!made_here(status, user, folder.group())) {
        return std::nullopt;
    }
    const Lock lock(file.get(), shown);
    return read_record(file.get(), shown, account_of(user));
}

// Emptied in place, under its lock, so that a run that holds it open
// starts afresh rather than writing into a removed file; anything else
// under the name, which a run would take as damaged, is removed. False
// when there was nothing.
bool clear_record(const RecordsFolder& folder, const std::string& name, const fs::path& shown) {
    const Descriptor file(openat(folder.fd(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const int opening = file ? 0 : errno;
    if (opening == ENOENT) {
        return false;
    }
    struct stat status {};
    if (file && fstat(file.get(), &status) != 0) {
        fail_system(shown, errno);
    }
    if (!file || !S_ISREG(status.st_mode)) {
        if (unlinkat(folder.fd(), name.c_str(), 0) != 0) {
            fail_system(shown, opening != 0 ? opening : errno);
        }
        return true;
    }
    const Lock lock(file.get(), shown);
    if (ftruncate(file.get(), 0) != 0) {
        fail_system(shown, errno);
    }
    return true;
}

std::string still_counted(const std::string& user) {
    return "; the wrong answers of " + user + " still count: clear them with pwprompt-passwd --reset-failures " + user;
}

}  // namespace

std::vector<std::string> clear_guesses() {
    std::vector<std::string> uncleared;
    if (geteuid() != 0) {
        return uncleared;
    }
    try {
        const fs::path path = guess_records_path();
        std::error_code unused;
        if (!fs::is_directory(path, unused)) {
            return uncleared;
        }
        RecordsFolder folder(path);
        for (std::string name = folder.next(); !name.empty(); name = folder.next()) {
            try {
                clear_record(folder, name, path / name);
            } catch (const Failure& error) {
                const auto id = id_of(name);
                uncleared.push_back(error.what() + still_counted(id ? user_name(*id) : name));
            }
        }
    } catch (const Failure& error) {
        uncleared.push_back(error.what() + still_counted("USER"));
    }
    return uncleared;
}

std::vector<std::string> failure_lines(const std::string& user, std::vector<std::string>& unread) {
    std::optional<uid_t> only;
    if (!user.empty()) {
        only = user_named(user, "--failures");
    }
    constexpr const char* ask_root = "root sees the wrong answers of every user: sudo pwprompt-passwd --failures";
    if (getuid() != 0 && only && *only != getuid()) {
        fail("--failures", std::string("only ") + ask_root);
    }
    if (getuid() != 0) {
        only = getuid();
    }
    const fs::path path = guess_records_path();
    std::error_code unused;
    if (!fs::is_directory(path, unused)) {
        return {};
    }
    std::unique_ptr<RecordsFolder> folder;
    try {
        folder = std::make_unique<RecordsFolder>(path);
    } catch (const Failure& error) {
        throw Failure(error.what() + (getuid() != 0 ? std::string("; ") + ask_root : std::string()));
    }
    std::vector<std::pair<uid_t, std::string>> lines;
    const Millis at = now();
    for (std::string name = folder->next(); !name.empty(); name = folder->next()) {
        const auto id = id_of(name);
        if (!id || (only && *id != *only)) {
            continue;
        }
        try {
            const auto record = stored_record(*folder, name, path / name, *id);
            if (!record || record->failures > 0) {
                const std::string count = record ? std::to_string(record->failures) : "damaged";
                lines.emplace_back(*id, user_name(*id) + " " + name + " " + count + " " +
                                            local_time(next_slot(record, at), "%Y-%m-%d %H:%M:%S"));
            }
        } catch (const Failure& error) {
            unread.push_back(error.what());
        }
    }
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> shown;
    for (auto& line : lines) {
        shown.push_back(std::move(line.second));
    }
    return shown;
}

std::string reset_failures(const std::string& user) {
    const uid_t id = user_named(user, "--reset-failures");
    const std::string name = user_name(id);
    if (geteuid() != 0) {
        fail("--reset-failures",
             "only root clears wrong answers; run it as root: sudo pwprompt-passwd --reset-failures " + name);
    }
    const fs::path path = guess_records_path();
    std::error_code unused;
    const std::string file = std::to_string(id);
    if (!fs::is_directory(path, unused) || !clear_record(RecordsFolder(path), file, path / file)) {
        return "no wrong answers of " + name + " are kept";
    }
    return "wrong answers of " + name + " cleared";
}

}  // namespace pwprompt
