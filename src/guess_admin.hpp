// Root's view of the protected install's records of wrong answers in a
// row (see guess_record.hpp): who is slowed and until when, one user
// forgiven, and every record cleared when the password changes.
#pragma once

#include <string>
#include <vector>

namespace pwprompt {

// For pwprompt-passwd run by root: every user's record cleared, since wrong
// answers to the old password say nothing about the new one. Nothing when
// not run by root, or where there is no such folder. Returns a line for
// each record, or for the folder, that could not be cleared, naming it and
// the way to clear it later.
std::vector<std::string> clear_guesses();

// For pwprompt-passwd --failures: one line "<name> <id> <count> <date>
// <time>" for each user with wrong answers in a row, by user id, the count
// "damaged" for a record pwprompt would take as damaged, the time local and
// the earliest at which the user's next answer is judged; only the user
// named (by name or id) when `user` is not empty. Root reads every record;
// any other user only their own, through the records' group. Records that
// cannot be read are named in `unread`. Throws Failure for an unknown user
// and for a folder that cannot be read.
std::vector<std::string> failure_lines(const std::string& user, std::vector<std::string>& unread);

// For pwprompt-passwd --reset-failures, root only: clears the named user's
// record, the others staying as they are, and returns the line that says
// so. Throws Failure.
std::string reset_failures(const std::string& user);

}  // namespace pwprompt
