/*
 * Finds a process's writable address ranges in its maps file and copies their bytes out of its mem
 * file, so that tests can search the result as one string; a separate lookup picks single values
 * from its status file.
 */
#include "memory_scan.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace test {
namespace {

// Larger than anything the programs map for themselves (Argon2 takes
// 64 MiB): in a sanitized build, the sanitizer's shadow of the address
// space, which holds no bytes of the program's own.
constexpr unsigned long long largest_mapping = 1ull << 30;

}  // namespace

std::string writable_memory(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream maps(proc + "/maps");
    const int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    // A failed open marks the test as failed but does not return: each pread then fails too, and
    // the result is empty.
    EXPECT_GE(mem, 0) << "cannot open " << proc << "/mem";
    std::string memory;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range;
        std::string perms;
        fields >> range >> perms;
        if (perms.size() < 2 || perms[1] != 'w') {
            continue;
        }
        const auto dash = range.find('-');
        const unsigned long long start = std::stoull(range.substr(0, dash), nullptr, 16);
        const unsigned long long end = std::stoull(range.substr(dash + 1), nullptr, 16);
        // A range "1000-3000" gives 0x3000 - 0x1000 = 8192 bytes; a mapping of exactly the limit
        // is still read.
        if (end - start > largest_mapping) {
            continue;
        }
        std::string bytes(end - start, '\0');
        // Offsets in the mem file are the process's own virtual addresses.
        const ssize_t n = pread(mem, bytes.data(), bytes.size(), static_cast<off_t>(start));
        // Only the bytes really read are kept, so a short read adds no zero padding and a failed
        // one (-1) adds nothing.
        memory.append(bytes.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    close(mem);
    return memory;
}

std::string status_field(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The colon makes the name match whole: "VmL" does not find "VmLck:".
        if (line.rfind(name + ":", 0) == 0) {
            std::istringstream rest(line.substr(name.size() + 1));
            std::string value;
            // Stops at the next white space: "VmLck:  8 kB" gives "8", and of the four Uid numbers
            // the first, the real one, is returned.
            rest >> value;
            return value;
        }
    }
    return {};
}

}  // namespace test
