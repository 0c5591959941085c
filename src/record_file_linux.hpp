// One record file of wrong answers as pwprompt and root's tools alike open,
// lock and read it, in the protected install's folder (see wrong_answers.hpp).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "failure.hpp"
#include "record.hpp"

namespace pwprompt {

// The wall clock, as slots are reckoned in.
Millis now();

// How long root's commands wait for a record's lock: a user may stop their
// own run while it holds it, and root must not wait for ever.
constexpr Millis lock_patience = 3000;

// A lock that another run held for longer than the patience given.
class Held : public Failure {
public:
    using Failure::Failure;
};

// Held only while a record is read and written, never while anyone types.
class Lock {
public:
    // Waits as long as it takes, or, with patience, no longer than that.
    // Throws Failure naming `shown` when the lock cannot be taken.
    Lock(int fd, const std::filesystem::path& shown, std::optional<Millis> patience = std::nullopt);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    int fd_;
};

// The record in the open file, as the account reads it (see record_from).
// Throws Failure naming `shown`.
std::optional<Record> read_record(int fd, const std::filesystem::path& shown, const std::string& account);

// The account's name as the user database gives it; empty when there is
// none, or none a record can hold.
std::string account_of(uid_t user);

// The local time of a moment in strftime's format, to the second, rounded
// up: never earlier than the moment itself.
std::string local_time(Millis at, const char* format);

// What pwprompt made for the user: a regular file of the user or root, in
// the folder's group, with one name and no access for others; else what
// it is instead.
std::optional<std::string> not_made_here(const struct stat& status, uid_t user, gid_t group);
inline bool made_here(const struct stat& status, uid_t user, gid_t group) {
    return !not_made_here(status, user, group);
}

// A record's name: a user id in decimal digits.
bool is_record_name(const char* name);

}  // namespace pwprompt
