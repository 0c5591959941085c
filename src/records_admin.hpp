// Root's view of the protected install's records of wrong answers in a
// row (see wrong_answers.hpp): who has wrong answers and who is slowed, one
// user or every user forgiven, and every record cleared when the password
// changes. Users are named by account name, or by "#" and a user id; a
// bare number that names no account is taken as a user id. Replies name
// both, as "alice (1001)". A lock a user's run holds is waited for a few
// seconds at most.
#pragma once

#include <string>
#include <vector>

namespace pwprompt {

// What clearing every record did.
struct Clearing {
    // "wrong answers of 2 users cleared", or that none were kept; empty
    // when there was nothing to say.
    std::string said;
    // A line for each record, or for the folder, that could not be
    // cleared, naming it and what to do.
    std::vector<std::string> uncleared;
};

// For pwprompt-passwd run by root after a password change: every user's
// record cleared, since wrong answers to the old password say nothing
// about the new one. Nothing, and nothing said, when not run by root or
// where there is no such folder.
Clearing clear_records();

// For pwprompt-passwd --failures: the lines to print. One for each user
// with wrong answers in a row, by user id, of blank-separated fields:
// name, id, the count ("damaged" for a record pwprompt would take as
// damaged), the local time of the latest wrong answer ("-" when unknown),
// and, for a user slowed now, the earliest local time at which the next
// answer is judged ("-" for one who is not); a heading first when standard
// output is a terminal. With none, the one line that says so. Only the
// user named when `user` is not empty. Root reads every record; any other
// user only their own, through the records' group. Records that cannot be
// read are named in `unread`. Throws Failure for an unknown user and for a
// folder that cannot be read.
std::vector<std::string> failure_lines(const std::string& user, std::vector<std::string>& unread);

// For pwprompt-passwd --reset-failures, root only: clears the named user's
// record, the others staying as they are, and returns the line that says
// what it did. Throws Failure, leaving alone anything under the record's
// name that pwprompt did not make.
std::string reset_failures(const std::string& user);

// For pwprompt-passwd --reset-failures --all, root only: clears every
// record, as a password change does, saying how many users it forgave.
Clearing reset_every_user();

}  // namespace pwprompt
