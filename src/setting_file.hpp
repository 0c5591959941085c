// What the setting needs from the platform: the file's bytes, read without
// ever blocking.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace pwprompt {

// Up to limit + 1 bytes of a regular file, so that a caller sees when it is
// longer than limit. Throws Failure "<path>: <why>" for anything else: a
// FIFO, device or socket is refused at once, unread.
std::string read_setting_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace pwprompt
