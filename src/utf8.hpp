// The text a password may be: UTF-8, which is what pwprompt reads from every
// terminal, console and pipe, so that the same letters always make the same
// bytes.
#pragma once

#include <string>
#include <string_view>

namespace pwprompt {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text);

// Why a password that is not UTF-8 is refused, from where it came and what
// to do instead: typed (on the terminal or console) or from standard input.
std::string not_utf8_reason(bool typed);

}  // namespace pwprompt
