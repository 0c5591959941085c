/*
 * Subtracts what procfs says is mapped from the process's soft limits, and separately tries the
 * block with mmap. The functions share no state; each call measures afresh.
 */
#include "memory_limit.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace pwprompt {
namespace {

constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

struct Mapped {
    std::uint64_t all = 0;   // counted against RLIMIT_AS
    std::uint64_t data = 0;  // against RLIMIT_DATA, with the stack besides, which errs on the safe side
};

// Nothing when it cannot be told: the trial mapping still finds the limit.
Mapped mapped_now() {
    Mapped mapped;
    FILE* statm = std::fopen("/proc/self/statm", "re");
    if (statm == nullptr) {
        return mapped;
    }
    unsigned long long size = 0, resident = 0, shared = 0, text = 0, library = 0, data = 0;
    const long page = sysconf(_SC_PAGE_SIZE);
    // The fields count pages: 1000 pages of 4096 bytes become 4096000. Unless all six are read,
    // both totals stay zero and the whole limit looks free.
    if (std::fscanf(statm, "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &text, &library, &data) == 6 &&
        page > 0) {
        mapped.all = size * static_cast<std::uint64_t>(page);
        mapped.data = data * static_cast<std::uint64_t>(page);
    }
    std::fclose(statm);
    return mapped;
}

std::uint64_t left_under(int resource, std::uint64_t used) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return unlimited;
    }
    // Use can exceed a limit lowered later, and unsigned subtraction would then wrap to a huge
    // allowance; limit 100 with 150 used gives 0.
    return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

}  // namespace

std::uint64_t physical_memory_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) {
        return 0;
    }
    // Widened before multiplying, since the product can overflow a 32-bit long.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

std::uint64_t mappable_under_limits() {
    const Mapped mapped = mapped_now();
    return std::min(left_under(RLIMIT_AS, mapped.all), left_under(RLIMIT_DATA, mapped.data));
}

bool can_map(std::uint64_t bytes) {
    // With a 32-bit size_t, the cast below would cut a larger request down to one that might fit.
    if (bytes > std::numeric_limits<std::size_t>::max()) {
        return false;
    }
    const auto size = static_cast<std::size_t>(bytes);
    // Zero bytes gives false, as mmap refuses an empty length.
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
        return false;
    }
    munmap(block, size);
    return true;
}

}  // namespace pwprompt
