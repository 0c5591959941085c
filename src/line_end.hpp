// The prompt's line once the answer is read: Enter ends it on a terminal,
// the end of input (Ctrl-D) does not, and the result line must stand on a
// line of its own either way.
#pragma once

namespace pwprompt {

// Ends the line on standard output when the answer was ended by the end of
// input on a terminal. Through a pipe or a file, and on Windows, whose end
// of input is given with Enter, does nothing.
void end_answer_line(bool ended_by_end_of_input);

}  // namespace pwprompt
