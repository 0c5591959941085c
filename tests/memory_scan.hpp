// What another process holds in memory, read through /proc while it runs;
// the caller must have the power to read that memory (powers.hpp).
#pragma once

#include <sys/types.h>

#include <string>

namespace test {

// Every writable mapping of the process, end to end, but for mappings too
// large to be the program's own.
std::string writable_memory(pid_t pid);

// One field of /proc/<pid>/status, as written there.
std::string status_field(pid_t pid, const std::string& name);

}  // namespace test
