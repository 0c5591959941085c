// Descriptors as the POSIX build holds them, and what is done with them
// alike everywhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "descriptor.hpp"
#include "failure.hpp"

namespace pwprompt {

// Closes a file just written, where an error from close can be the write's
// own. Throws "<shown>: <why>".
void close_checked(Descriptor& file, const Subject& shown);

// Up to limit + 1 bytes, so that a caller sees when there are more than
// limit. Throws "<shown>: <why>".
std::string read_up_to(int fd, const Subject& shown, std::size_t limit);

// Writes the whole text, through interruptions and short writes. Throws
// "<shown>: <why>".
void write_all(int fd, std::string_view text, const Subject& shown);

// Makes reads from the descriptor wait for input even when an earlier
// program left it non-blocking, which would otherwise end the reading at
// once. Never fails.
void make_blocking(int fd);

}  // namespace pwprompt
