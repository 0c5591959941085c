// The programs' error line, as the person at the console reads it.
#pragma once

#include <cstdio>
#include <string>

#include "utf8_character.hpp"

namespace pwprompt {

// The text with each control character written as \ooo, one per byte: C0
// (below 0x20, as \033 for ESC), DEL, C1 (U+0080 to U+009F, as \302\233
// for CSI) and any byte that is not part of a well-formed UTF-8 character,
// which a terminal may take as C1. Paths and names come from outside, and
// must not move the cursor, retitle or clear the terminal of whoever reads
// the line.
inline std::string escaped(const std::string& text) {
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = utf8_length(text, at);
        const bool control = lead < 0x20 || lead == 0x7f || (lead == 0xc2 && length == 2 &&
                                                              static_cast<unsigned char>(text[at + 1]) < 0xa0);
        if (length == 0 || control) {
            // Each byte of it: a C1 control as \302\233, a stray byte alone.
            for (std::size_t byte = 0; byte < (control ? length : 1); ++byte) {
                char code[5];
                std::snprintf(code, sizeof code, "\\%03o", static_cast<unsigned char>(text[at + byte]));
                shown += code;
            }
            at += control ? length : 1;
            continue;
        }
        shown.append(text, at, length);
        at += length;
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
