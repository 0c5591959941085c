// The programs' error line, as the person at the console reads it.
#pragma once

#include <cstdio>
#include <string>

namespace pwprompt {

// The text with each control character written as \ooo, one per byte: C0
// (below 0x20, as \033 for ESC), DEL, C1 (U+0080 to U+009F, as \302\233
// for CSI) and any byte that is not part of a well-formed UTF-8 character,
// which a terminal may take as C1. Paths and names come from outside, and
// must not move the cursor, retitle or clear the terminal of whoever reads
// the line.
inline std::string escaped(const std::string& text) {
    std::string shown;
    const auto code = [&shown](unsigned char byte) {
        char written[5];
        std::snprintf(written, sizeof written, "\\%03o", byte);
        shown += written;
    };
    const auto byte_at = [&text](std::size_t at) { return at < text.size() ? static_cast<unsigned char>(text[at]) : 0; };
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char lead = byte_at(at);
        // Continuation bytes after each lead, and the least second byte
        // that makes the shortest form (refusing overlong ones and C1).
        std::size_t length = 1;
        unsigned char low = 0x80, high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
            low = lead == 0xc2 ? 0xa0 : 0x80;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        bool whole = lead >= 0x80 ? length > 1 : lead >= 0x20 && lead != 0x7f;
        for (std::size_t next = 1; whole && next < length; ++next) {
            const unsigned char byte = byte_at(at + next);
            whole = next == 1 ? byte >= low && byte <= high : byte >= 0x80 && byte <= 0xbf;
        }
        if (!whole) {
            code(lead);
            ++at;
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
