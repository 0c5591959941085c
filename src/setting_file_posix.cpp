#include "setting_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "descriptor_posix.hpp"
#include "failure.hpp"
#include "trusted_path.hpp"

namespace pwprompt {

std::string read_setting_file(const std::filesystem::path& path) {
    const TrustedPlace place(path, "");
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    const Descriptor file(
        openat(place.folder(), place.name().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
        // Sockets cannot be opened at all; a link here was put in since the walk.
        if (errno == ENXIO) {
            fail(path, "is not a regular file");
        }
        fail_system(path, errno);
    }
    struct stat status {};
    if (fstat(file.get(), &status) != 0) {
        fail_system(path, errno);
    }
    if (S_ISDIR(status.st_mode)) {
        fail(path, "is a directory");
    }
    if (!S_ISREG(status.st_mode)) {
        fail(path, "is not a regular file");
    }
    if (const auto why = others_could_write(place.file(), status.st_uid, status.st_gid, status.st_mode)) {
        fail(place.file(), *why);
    }
    return read_up_to(file.get(), path, max_setting_bytes);
}

}  // namespace pwprompt
