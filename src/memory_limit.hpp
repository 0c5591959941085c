// How much memory hashing a password may take here: the machine's memory,
// which bounds what a setting may ask for, and whether this process can have
// the one block that hashing needs. libsodium reports a block it could not
// get as a wrong password, so this is asked before anyone types.
#pragma once

#include <cstdint>

namespace pwprompt {

// The machine's physical memory in bytes; 0 when it cannot be told.
std::uint64_t physical_memory_bytes();

// Bytes that the process's own resource limits still let it map, less what
// is mapped already; UINT64_MAX when they set none.
std::uint64_t mappable_under_limits();

// Whether one block of that many bytes can be mapped now. It is let go at
// once and never touched, so it costs no memory.
bool can_map(std::uint64_t bytes);

}  // namespace pwprompt
