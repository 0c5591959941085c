/*
 * Lists and clears the per-user records of wrong answers, each a file named by a user id in one
 * folder. RecordsFolder opens that folder once and hands out the names in it. Each record is then
 * opened relative to that descriptor, checked, and read or emptied under its lock. Clearing all
 * and listing walk every name and collect failures per record, so one bad file does not hide the
 * rest. Resetting goes straight to one user's file and lets its Failure reach the caller.
 */
#include "guess_admin.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "account_names_posix.hpp"
#include "descriptor_posix.hpp"
#include "failure.hpp"
#include "guess_file_linux.hpp"
#include "guess_record.hpp"
#include "trusted_path.hpp"

namespace pwprompt {

namespace fs = std::filesystem;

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
        // errno is saved at once, since the closing calls below may overwrite it.
        if (entries_ == nullptr || fstat(listed, &status) != 0) {
            const int error = errno;
            // The destructor does not run for an object whose constructor throws, so the stream is
            // closed here. After a successful fdopendir the stream owns the descriptor; before
            // that, the descriptor has to be closed by itself.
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

    // Still owned by the stream: callers must not close it, and it is valid only while this object
    // lives.
    int fd() const { return dirfd(entries_); }
    gid_t group() const { return group_; }
    // The next record's name, a user id; empty after the last.
    std::string next() {
        // Names that are not all digits, such as "." and "..", are passed over. The name is
        // returned as a copy, because the next readdir may overwrite the entry.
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
    // With a 32-bit uid_t, "1000" gives 1000, while "4294967296" is out of range and gives
    // nothing.
    if (error != std::errc() || rest != name.data() + name.size()) {
        return std::nullopt;
    }
    return id;
}

// The user named by name or by id. An unknown name is not shown: it may be
// a password typed in the wrong place.
uid_t user_named(const std::string& named, const char* option) {
    // The name is tried first, so an account whose name is all digits wins over the id with those
    // digits. A number without an account is still accepted, which lets the record of a deleted
    // user be listed or cleared.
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
    // O_NONBLOCK keeps a FIFO under this name from holding up the open, and O_NOFOLLOW turns a
    // link into ELOOP, taken below as damaged.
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
    // The owner and group are compared with the record's user and the folder's group, not with the
    // ids of this process, which may be root reading someone else's record.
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
    // A link fails to open and a FIFO opens but is no regular file; both end here. Without flags
    // unlinkat does not remove a directory, so one under the name is reported as a failure.
    if (!file || !S_ISREG(status.st_mode)) {
        if (unlinkat(folder.fd(), name.c_str(), 0) != 0) {
            fail_system(shown, opening != 0 ? opening : errno);
        }
        return true;
    }
    const Lock lock(file.get(), shown);
    // An empty file reads back as a fresh record with no failures.
    if (ftruncate(file.get(), 0) != 0) {
        fail_system(shown, errno);
    }
    return true;
}

// The tail of an error message, hence the leading semicolon.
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
            // Caught per record, so that the walk goes on to the remaining users.
            try {
                clear_record(folder, name, path / name);
            } catch (const Failure& error) {
                // A number too large for a user id has no account to look up, so its digits are
                // shown instead.
                const auto id = id_of(name);
                uncleared.push_back(error.what() + still_counted(id ? user_name(*id) : name));
            }
        }
    } catch (const Failure& error) {
        // No single user is to blame when the folder itself fails, so the hint carries the
        // placeholder USER.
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
    // The real user id decides, as it tells who started the program. Asking for another user is
    // refused, while asking for nobody in particular is narrowed to the caller just below.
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
    // One clock reading serves all lines, so their times can be compared.
    const Millis at = now();
    for (std::string name = folder->next(); !name.empty(); name = folder->next()) {
        const auto id = id_of(name);
        if (!id || (only && *id != *only)) {
            continue;
        }
        try {
            const auto record = stored_record(*folder, name, path / name, *id);
            // Fresh records are left out, damaged ones are listed. For example, 5 failures put the
            // next slot 4 s after the last one, or now if that has passed; a damaged record gives
            // ten minutes from now.
            if (!record || record->failures > 0) {
                const std::string count = record ? std::to_string(record->failures) : "damaged";
                lines.emplace_back(*id, user_name(*id) + " " + name + " " + count + " " +
                                            local_time(next_slot(record, at), "%Y-%m-%d %H:%M:%S"));
            }
        } catch (const Failure& error) {
            unread.push_back(error.what());
        }
    }
    // The pairs sort by the numeric id first, so 999 comes before 1000, which sorting as text
    // would reverse.
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> shown;
    for (auto& line : lines) {
        shown.push_back(std::move(line.second));
    }
    return shown;
}

std::string reset_failures(const std::string& user) {
    // Resolved before the check for root, so an unknown user fails first and the refusal can name
    // the account in the command to run.
    const uid_t id = user_named(user, "--reset-failures");
    const std::string name = user_name(id);
    if (geteuid() != 0) {
        fail("--reset-failures",
             "only root clears wrong answers; run it as root: sudo pwprompt-passwd --reset-failures " + name);
    }
    const fs::path path = guess_records_path();
    std::error_code unused;
    // Built from the id rather than from what was typed, so a name, or "007" for user 7, leads to
    // the same file.
    const std::string file = std::to_string(id);
    // The folder is opened only if it exists, and the temporary stays open until clear_record has
    // returned.
    if (!fs::is_directory(path, unused) || !clear_record(RecordsFolder(path), file, path / file)) {
        return "no wrong answers of " + name + " are kept";
    }
    return "wrong answers of " + name + " cleared";
}

}  // namespace pwprompt
