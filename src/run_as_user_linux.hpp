// The kernel's own word on what a user may do, asked in a child process
// that takes only that user's identity.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace pwprompt {

// Runs check in a child process with only that user and group, and returns
// the error it ended with (0 for none). Throws Failure when the child
// cannot be started or cannot take the identity.
int as_user(uid_t user, gid_t group, int (*check)(const std::filesystem::path&), const std::filesystem::path& path);

// Checks for as_user: each returns 0 or the error that refused it.
int can_run(const std::filesystem::path& path);
int can_read(const std::filesystem::path& path);
int can_keep_records(const std::filesystem::path& path);

// The first folder from / to path that others may not search, as what to
// change when a user may not reach path.
std::string folder_to_open_for(const std::filesystem::path& path);

// The user and group with no powers that checks run as.
uid_t nobody_user();
gid_t nobody_group();

}  // namespace pwprompt
