// Each user's wrong answers in a row, kept across runs in the protected
// install, where they slow that user's next answers (see guess_schedule.hpp).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "guess_schedule.hpp"

namespace pwprompt {

// The folder that holds one record per user id, named by the number.
std::filesystem::path guess_records_path();

class Guesses {
public:
    // Where pwprompt holds a group beyond its caller's (the protected
    // install) and its caller is not root: opens the caller's record while
    // the group is held, through the same walk as the setting, and reserves
    // under its lock the slot in which this run's answer is judged. The
    // record stays open for the run, closed on exec. Throws Failure before
    // the prompt when the folder is missing or could be changed by others,
    // and for a set-user-id copy, which no record could slow: its user may
    // read a setting that no group guards. Anywhere else, and on Windows,
    // does nothing.
    Guesses();
    ~Guesses();
    Guesses(const Guesses&) = delete;
    Guesses& operator=(const Guesses&) = delete;

    // Before the prompt, when the reserved slot lies ahead: one line on
    // standard error with the wrong answers in a row, the earliest local
    // time the answer is judged, and that Ctrl-C gives up.
    void tell_wait() const;
    // Until the reserved slot begins. An ending signal ends the wait and the
    // run; the slot stays counted as a wrong answer.
    void wait_for_slot() const;
    // Stores the judgement: a right answer clears the record. Throws
    // Failure when the record cannot be written.
    void record(bool right) const;

private:
    int record_ = -1;
    std::filesystem::path shown_;
    std::string account_;
    Reservation reservation_;
};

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
