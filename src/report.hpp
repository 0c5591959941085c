// The programs' error line, as the person at the console reads it.
#pragma once

#include <string>

namespace pwprompt {

// Writes "<program>: <message>" as one line on standard error. The message
// is UTF-8; a console is written in its own characters, whatever its code
// page, and anything else gets the UTF-8 bytes.
void report(const char* program, const std::string& message);

// Writes one UTF-8 line on standard output in the same way.
void say(const std::string& line);

// Where the program has a console window to itself, opened for it alone as
// on a double-click, waits for a key as the dialogue's end does, so that the
// window does not close before the line can be read. Elsewhere, and when
// started from a command interpreter, a script or a pipe, does nothing.
void hold_lone_console();

}  // namespace pwprompt
