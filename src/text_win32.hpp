// Text as Windows hands it over (UTF-16, and its own system messages) in
// the UTF-8 that the rest of the program works in.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace pwprompt {

std::string utf8_from_wide(std::wstring_view wide);
std::wstring wide_from_utf8(std::string_view text);

// system_text (failure.hpp) gives the system's own text for an error, in
// the user's language, without its line end; "Windows error <n>" when the
// system has none.

}  // namespace pwprompt
