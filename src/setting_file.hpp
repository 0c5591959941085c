// What the setting needs from the platform: the file's bytes, read without
// ever blocking.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace pwprompt {

// Far more than any hash a tool writes: a longer file is no setting, to
// pwprompt, which refuses it, and to pwprompt-passwd, which leaves it alone.
constexpr std::size_t max_setting_bytes = 65536;

// Added to the reason when the setting is missing, as in a copied program
// or one whose setting was deleted: the ways out.
inline constexpr const char* missing_setting_hint = "; set one with pwprompt-passwd, or name one in PWPROMPT_HASH_FILE";

// Up to max_setting_bytes + 1 bytes of a regular file, so that a caller
// sees when it is longer. Throws Failure "<path>: <why>" for anything else:
// a FIFO, device or socket is refused at once, unread.
std::string read_setting_file(const std::filesystem::path& path);

}  // namespace pwprompt
