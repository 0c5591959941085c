// The fixed texts the programs show, as the tests expect them: a change of
// wording is made here once.
#pragma once

#include <string>

namespace test::text {

inline const std::string prompt = "Please enter your pwd >> ";
inline const std::string right = "successful!";
inline const std::string wrong = "failed!";
inline const std::string& result(bool accepted) { return accepted ? right : wrong; }

// Windows' own pause, which the Windows build runs, begins as the pause
// helper's line does and goes on in the interpreter's words.
inline const std::string pause_begins = "Press any key to continue";
inline const std::string pause = pause_begins + " . . . ";

inline const std::string new_password = "New password: ";
inline const std::string retype = "Retype new password: ";
// Followed by the file that was changed.
inline const std::string changed = "pwprompt-passwd: password changed in ";
// Followed by the file whose lock another run holds.
inline const std::string waiting = "pwprompt-passwd: waiting for another change of ";

}  // namespace test::text
