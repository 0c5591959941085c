// Each user's wrong answers in a row, kept across runs in the protected
// install, where they slow that user's next answers (see guess_schedule.hpp).
#pragma once

#include <filesystem>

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
    // the prompt when the folder is missing or could be changed by others.
    // Anywhere else, and on Windows, does nothing.
    Guesses();
    ~Guesses();
    Guesses(const Guesses&) = delete;
    Guesses& operator=(const Guesses&) = delete;

    // Until the reserved slot begins, saying once on standard error how
    // long that is. An ending signal ends the wait and the run; the slot
    // stays counted as a wrong answer.
    void wait_for_slot() const;
    // Stores the judgement: a right answer clears the record. Throws
    // Failure when the record cannot be written.
    void record(bool right) const;

private:
    int record_ = -1;
    std::filesystem::path shown_;
    Reservation reservation_;
};

// For pwprompt-passwd run by root: every user's record cleared, since wrong
// answers to the old password say nothing about the new one. Nothing when
// not run by root, or where there is no such folder. Throws Failure.
void clear_guesses();

}  // namespace pwprompt
