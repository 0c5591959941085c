#include "powers.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "process.hpp"

namespace test {
namespace {

// The first of the ids on one line of /proc/<pid>/status, such as "Uid:".
long status_id(const std::string& status, const std::string& field) {
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(field, 0) == 0) {
            return std::stol(line.substr(field.size()));
        }
    }
    return -1;
}

}  // namespace

bool can_run_as(uid_t uid, gid_t gid) {
    // cat reads the kernel's record, which no preloaded library can fake.
    const Result result = run(Command{{"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                                       "--clear-groups", "cat", "/proc/self/status"}});
    return result.exit_code == 0 && status_id(result.out, "Uid:") == static_cast<long>(uid) &&
           status_id(result.out, "Gid:") == static_cast<long>(gid);
}

bool can_chown_to(uid_t uid, gid_t gid) {
    const TempDir dir;
    const auto file = dir.write("owned", "");
    struct stat now {};
    return chown(file.c_str(), uid, gid) == 0 && stat(file.c_str(), &now) == 0 && now.st_uid == uid &&
           now.st_gid == gid;
}

bool can_read_memory_of(pid_t pid) {
    const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) {
        return false;
    }
    close(mem);
    return true;
}

bool can_lock(std::size_t bytes) {
    const long page = sysconf(_SC_PAGESIZE);
    std::vector<char> memory(bytes + static_cast<std::size_t>(page));
    if (mlock(memory.data(), bytes) != 0) {
        return false;
    }
    munlock(memory.data(), bytes);
    return true;
}

}  // namespace test
