#include "records_admin.hpp"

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
#include "record_file_linux.hpp"
#include "wrong_answers.hpp"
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
    if (!is_record_name(name.c_str()) || error != std::errc() || rest != name.data() + name.size()) {
        return std::nullopt;
    }
    return id;
}

// "alice (1001)"; "uid 1001" for an id that no account has.
std::string who(uid_t id) {
    const passwd* entry = getpwuid(id);
    return entry != nullptr ? entry->pw_name + (" (" + std::to_string(id) + ")") : "uid " + std::to_string(id);
}

// The user as a command names them: by name when that name means them,
// else by id.
std::string as_argument(uid_t id) {
    const passwd* entry = getpwuid(id);
    const std::string name = entry != nullptr ? entry->pw_name : "";
    const passwd* back = name.empty() || name[0] == '#' ? nullptr : getpwnam(name.c_str());
    return back != nullptr && back->pw_uid == id ? name : "'#" + std::to_string(id) + "'";
}

// "#1001" is the user id 1001; any other word an account's name, or, when
// no account has that name and it is a number, a user id. An unknown name
// is not shown: it may be a password typed in the wrong place.
uid_t user_named(const std::string& named, const char* option) {
    std::optional<uid_t> id;
    if (!named.empty() && named[0] == '#') {
        id = id_of(named.substr(1));
    } else if (const passwd* entry = getpwnam(named.c_str())) {
        id = entry->pw_uid;
    } else {
        id = id_of(named);
    }
    if (!id) {
        fail(option, "no such user");
    }
    return *id;
}

// What lies under a record's name, judged as a run of pwprompt for that
// user would judge it, and opened only when it is a record pwprompt made.
struct Entry {
    bool missing = false;
    std::optional<std::string> foreign;  // what it is instead of a record
    Descriptor file;
};

Entry open_entry(const RecordsFolder& folder, const std::string& name, const fs::path& shown, uid_t user,
                 int access) {
    Entry entry;
    struct stat status {};
    if (fstatat(folder.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        entry.missing = errno == ENOENT;
        if (!entry.missing) {
            fail_system(shown, errno);
        }
        return entry;
    }
    entry.foreign = not_made_here(status, user, folder.group());
    if (entry.foreign) {
        return entry;
    }
    entry.file.reset(openat(folder.fd(), name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!entry.file || fstat(entry.file.get(), &opened) != 0) {
        fail_system(shown, errno);
    }
    if (opened.st_dev != status.st_dev || opened.st_ino != status.st_ino) {
        fail(shown, "was replaced as it was opened; try again");
    }
    return entry;
}

// The record as a run of pwprompt for that user would take it: nothing when
// damaged, a fresh one when there is none or another account's.
std::optional<Record> stored_record(const RecordsFolder& folder, const std::string& name, const fs::path& shown,
                                         uid_t user) {
    const Entry entry = open_entry(folder, name, shown, user, O_RDONLY);
    if (entry.missing || entry.foreign) {
        return entry.missing ? std::optional<Record>(Record{}) : std::nullopt;
    }
    const Lock lock(entry.file.get(), shown, lock_patience);
    return read_record(entry.file.get(), shown, account_of(user));
}

// What clearing one record forgave.
struct Forgiven {
    bool damaged = false;
    unsigned in_a_row = 0;
    bool any() const { return damaged || in_a_row > 0; }
};

// Anything under the name that pwprompt did not make is left as it is.
class Foreign : public Failure {
public:
    using Failure::Failure;
};

// Emptied in place, under its lock, so that a run that holds it open
// judges its answer against the emptied record rather than writing into
// a removed file.
Forgiven clear_record(const RecordsFolder& folder, const std::string& name, const fs::path& shown, uid_t user) {
    const Entry entry = open_entry(folder, name, shown, user, O_RDWR);
    if (entry.foreign) {
        throw Foreign(utf8_of(shown) + ": is " + *entry.foreign +
                      ", no record made by pwprompt; left as it is: look at it, then remove it, and pwprompt "
                      "makes the record of " + who(user) + " anew");
    }
    if (entry.missing) {
        return {};
    }
    const Lock lock(entry.file.get(), shown, lock_patience);
    const auto record = read_record(entry.file.get(), shown, account_of(user));
    const Forgiven forgiven{!record, record ? record->in_a_row : 0};
    if (forgiven.any() && ftruncate(entry.file.get(), 0) != 0) {
        fail_system(shown, errno);
    }
    return forgiven;
}

std::string still_counted(uid_t user) {
    return "; the wrong answers of " + who(user) +
           " still count: clear them with pwprompt-passwd --reset-failures " + as_argument(user);
}

// Whether anything is at the folder's name; a link there is refused by
// the walk.
bool folder_is_there(const fs::path& path) {
    std::error_code unused;
    return fs::exists(fs::symlink_status(path, unused));
}

// Every record cleared, each failure named, and how many users were
// forgiven said.
Clearing clear_every_record(const fs::path& path) {
    Clearing clearing;
    unsigned users = 0;
    try {
        RecordsFolder folder(path);
        for (std::string name = folder.next(); !name.empty(); name = folder.next()) {
            const auto id = id_of(name);
            try {
                users += id && clear_record(folder, name, path / name, *id).any() ? 1 : 0;
            } catch (const Foreign& error) {
                clearing.uncleared.push_back(error.what());
            } catch (const Failure& error) {
                clearing.uncleared.push_back(error.what() + still_counted(*id));
            }
        }
    } catch (const Failure& error) {
        clearing.uncleared.push_back(error.what() +
                                     std::string("; the wrong answers of every user still count: clear them with "
                                                 "pwprompt-passwd --reset-failures --all"));
        return clearing;
    }
    clearing.said = users == 0   ? "no wrong answers were kept"
                    : users == 1 ? "wrong answers of 1 user cleared"
                                 : "wrong answers of " + std::to_string(users) + " users cleared";
    return clearing;
}

// The rows under the heading, each column as wide as its widest cell, two
// blanks between.
std::vector<std::string> aligned(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t column = 0; column < row.size(); ++column) {
            line += column + 1 < row.size() ? row[column] + std::string(widths[column] + 2 - row[column].size(), ' ')
                                            : row[column];
        }
        lines.push_back(line);
    }
    return lines;
}

constexpr const char* listed_time = "%Y-%m-%dT%H:%M:%S";

// One user's row: name, id, count, latest wrong answer, next judged.
std::vector<std::string> row_of(uid_t id, const std::optional<Record>& record, Millis at) {
    const std::string count = record ? std::to_string(record->in_a_row) : "damaged";
    const std::string last = record && record->last_wrong > 0 ? local_time(record->last_wrong, listed_time) : "-";
    const std::string next = is_slowed(record, at) ? local_time(next_slot(record, at), listed_time) : "-";
    return {user_name(id), std::to_string(id), count, last, next};
}

}  // namespace

Clearing clear_records() {
    const fs::path path = records_path();
    if (geteuid() != 0 || !folder_is_there(path)) {
        return {};
    }
    return clear_every_record(path);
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
    const std::string none = "pwprompt-passwd: no wrong answers " + (user.empty() ? "" : "of " + who(*only) + " ") +
                             "are kept";
    const fs::path path = records_path();
    if (!folder_is_there(path)) {
        return {none};
    }
    std::unique_ptr<RecordsFolder> folder;
    try {
        folder = std::make_unique<RecordsFolder>(path);
    } catch (const Failure& error) {
        throw Failure(error.what() + (getuid() != 0 ? std::string("; ") + ask_root : std::string()));
    }
    std::vector<std::pair<uid_t, std::vector<std::string>>> rows;
    const Millis at = now();
    for (std::string name = folder->next(); !name.empty(); name = folder->next()) {
        const auto id = id_of(name);
        if (!id || (only && *id != *only)) {
            continue;
        }
        try {
            const auto record = stored_record(*folder, name, path / name, *id);
            if (!record || record->in_a_row > 0) {
                rows.emplace_back(*id, row_of(*id, record, at));
            }
        } catch (const Held& error) {
            unread.push_back(error.what() + std::string("; not read: try again once that run ends"));
        } catch (const Failure& error) {
            unread.push_back(error.what());
        }
    }
    if (rows.empty()) {
        return unread.empty() ? std::vector<std::string>{none} : std::vector<std::string>{};
    }
    std::sort(rows.begin(), rows.end());
    std::vector<std::vector<std::string>> table;
    if (isatty(STDOUT_FILENO) == 1) {
        table.push_back({"user", "id", "wrong", "latest wrong answer", "next judged at"});
    }
    for (auto& row : rows) {
        table.push_back(std::move(row.second));
    }
    return aligned(table);
}

std::string reset_failures(const std::string& user) {
    const uid_t id = user_named(user, "--reset-failures");
    if (geteuid() != 0) {
        fail("--reset-failures",
             "only root clears wrong answers; run it as root: sudo pwprompt-passwd --reset-failures " + as_argument(id));
    }
    const fs::path path = records_path();
    const std::string name = std::to_string(id);
    Forgiven forgiven;
    if (folder_is_there(path)) {
        try {
            forgiven = clear_record(RecordsFolder(path), name, path / name, id);
        } catch (const Held& error) {
            throw Failure(error.what() + std::string("; not cleared: try again once that run ends"));
        }
    }
    if (forgiven.damaged) {
        return "the damaged record of " + who(id) + " cleared";
    }
    if (forgiven.in_a_row > 0) {
        return "wrong answers of " + who(id) + " cleared (" + std::to_string(forgiven.in_a_row) + " in a row)";
    }
    return "no wrong answers of " + who(id) + " are kept";
}

Clearing reset_every_user() {
    if (geteuid() != 0) {
        fail("--reset-failures", "only root clears wrong answers; run it as root: sudo pwprompt-passwd "
                                 "--reset-failures --all");
    }
    const fs::path path = records_path();
    if (!folder_is_there(path)) {
        return {"no wrong answers were kept", {}};
    }
    return clear_every_record(path);
}

}  // namespace pwprompt
