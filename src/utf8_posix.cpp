/*
 * Picks one of two fixed texts by the password's source; only the one for standard input suggests
 * iconv.
 */
#include "utf8.hpp"

namespace pwprompt {

std::string not_utf8_reason(bool typed) {
    return typed ? "the typed password is not UTF-8; set the terminal to UTF-8 and type it again"
                 : "standard input is not UTF-8; convert the password to UTF-8 (iconv -t UTF-8), "
                   "or type it on the terminal";
}

}  // namespace pwprompt
