// The programs' error line, as the person at the console reads it.
#pragma once

#include <cstdio>
#include <string>

namespace pwprompt {

// The text with each control byte (below 0x20, and 0x7f) written as \ooo,
// as \033 for ESC: paths and names come from outside, and must not move the
// cursor, retitle or clear the terminal of whoever reads the line.
inline std::string escaped(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char code[5];
            std::snprintf(code, sizeof code, "\\%03o", byte);
            shown += code;
        } else {
            shown += c;
        }
    }
    return shown;
}

// Writes "<program>: <message>" as one line on standard error, escaped.
// The message is UTF-8; a console is written in its own characters, whatever its code
// page, and anything else gets the UTF-8 bytes.
void report(const char* program, const std::string& message);

// Writes one UTF-8 line on standard output in the same way, escaped.
void say(const std::string& line);

// Where the program has a console window to itself, opened for it alone as
// on a double-click, waits for a key as the dialogue's end does, so that the
// window does not close before the line can be read. Elsewhere, and when
// started from a command interpreter, a script or a pipe, does nothing.
void hold_lone_console();

}  // namespace pwprompt
