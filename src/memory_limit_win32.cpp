#include "memory_limit.hpp"

#include <windows.h>

#include <cstddef>
#include <limits>

namespace pwprompt {

std::uint64_t physical_memory_bytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) {
        return 0;
    }
    return status.ullTotalPhys;
}

// A job object's limit, if any, shows in the trial allocation.
std::uint64_t mappable_under_limits() { return std::numeric_limits<std::uint64_t>::max(); }

// Committed, as the C runtime's heap commits a block this large, so that the
// system's commit limit counts too.
bool can_map(std::uint64_t bytes) {
    if (bytes > std::numeric_limits<std::size_t>::max()) {
        return false;
    }
    void* block = VirtualAlloc(nullptr, static_cast<std::size_t>(bytes), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (block == nullptr) {
        return false;
    }
    VirtualFree(block, 0, MEM_RELEASE);
    return true;
}

}  // namespace pwprompt
