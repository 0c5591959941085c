// Each user's wrong answers in a row, kept across runs in the protected
// install, where they slow that user's next answers (see record.hpp).
#pragma once

#include <filesystem>
#include <string>

#include "record.hpp"

namespace pwprompt {

// The folder that holds one record per user id, named by the number.
std::filesystem::path records_path();

class WrongAnswers {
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
    WrongAnswers();
    ~WrongAnswers();
    WrongAnswers(const WrongAnswers&) = delete;
    WrongAnswers& operator=(const WrongAnswers&) = delete;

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

}  // namespace pwprompt
