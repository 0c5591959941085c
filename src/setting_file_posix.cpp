#include "setting_file.hpp"
#include "trusted_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace pwprompt {
namespace {

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& why) {
    throw std::runtime_error(path.string() + ": " + why);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string read_setting_file(const std::filesystem::path& path, std::size_t limit) {
    const TrustedPlace place(path, "");
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    const int fd = openat(place.folder(), place.name().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Sockets cannot be opened at all; a link here was put in since the walk.
        fail(path, errno == ENXIO ? "is not a regular file" : std::strerror(errno));
    }
    const Descriptor file(fd);
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        fail(path, std::strerror(errno));
    }
    if (S_ISDIR(status.st_mode)) {
        fail(path, "is a directory");
    }
    if (!S_ISREG(status.st_mode)) {
        fail(path, "is not a regular file");
    }
    if (const std::string why = others_could_write(place.file(), status.st_uid, status.st_gid, status.st_mode);
        !why.empty()) {
        fail(place.file(), why);
    }
    return read_up_to(fd, path, limit);
}

std::uint64_t physical_memory_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace pwprompt
