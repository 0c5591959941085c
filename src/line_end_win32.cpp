#include "line_end.hpp"

namespace pwprompt {

// The console hands on Ctrl-Z only with Enter, which ends the line.
void end_answer_line(bool) {}

}  // namespace pwprompt
