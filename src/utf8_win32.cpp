#include "utf8.hpp"

#include <windows.h>

namespace pwprompt {

// A console hands over UTF-16, which always converts to UTF-8 except for
// half a surrogate pair, as Backspace leaves of a character beyond the first
// plane. A pipe from the command interpreter carries its console's input code
// page instead, whatever the letters were.
std::string not_utf8_reason(bool typed) {
    if (typed) {
        return "the typed password holds half of a character (a surrogate pair cut by Backspace); type it again";
    }
    const UINT code_page = GetConsoleCP();
    if (code_page == 0) {
        return "standard input is not UTF-8; save the password as UTF-8, or type it on the console";
    }
    return "standard input is not UTF-8 but, as the command interpreter writes it, in the console's input code page " +
           std::to_string(code_page) + "; type the password on the console, or run chcp 65001 first";
}

}  // namespace pwprompt
