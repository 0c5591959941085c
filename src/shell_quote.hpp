// A path written into a command that a message suggests, so that pasting
// the command runs that command alone.
#pragma once

#include <filesystem>
#include <string>

namespace pwprompt {

// The text as a POSIX shell reads it back as one word: as it is when it
// holds only letters, digits and /._-+,:@%, else in single quotes, each
// quote in it written '\''. Control bytes stay in it, for the escaping of
// the line that shows it.
std::string shell_quoted(const std::string& text);
std::string shell_quoted(const std::filesystem::path& path);

}  // namespace pwprompt
