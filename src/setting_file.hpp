// What the setting needs from the platform: the file's bytes, read without
// ever blocking, and the size of the machine's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace pwprompt {

// Up to limit + 1 bytes of a regular file, so that a caller sees when it is
// longer than limit. Throws std::runtime_error "<path>: <why>" for anything
// else: a FIFO, device or socket is refused at once, unread.
std::string read_setting_file(const std::filesystem::path& path, std::size_t limit);

// The machine's physical memory in bytes; 0 when it cannot be told.
std::uint64_t physical_memory_bytes();

}  // namespace pwprompt
