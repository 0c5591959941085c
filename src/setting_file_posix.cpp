#include "setting_file.hpp"

#include <fcntl.h>

#include <cerrno>

#include "descriptor_posix.hpp"
#include "failure.hpp"
#include "hardening.hpp"
#include "trusted_path.hpp"

namespace pwprompt {
namespace {

// With privileges nothing tells whether the file is there.
[[noreturn]] void cannot_open(const std::filesystem::path& named, SystemError error) {
    if (runs_with_privileges()) {
        fail(protected_refusal, utf8_of(named) + " cannot be read");
    }
    if (error == ENOENT || error == ENOTDIR) {
        fail(named, system_text(error) + missing_setting_hint);
    }
    // Sockets cannot be opened at all; a link here was put in since the walk.
    if (error == ENXIO) {
        fail(named, "is not a regular file");
    }
    fail_system(named, error);
}

}  // namespace

std::string read_setting_file(const std::filesystem::path& path) {
    const TrustedPlace place(path, cannot_open);
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    const Descriptor file(
        openat(place.folder(), place.name().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
        cannot_open(path, errno);
    }
    check_setting_file(file.get(), path, place.file());
    return read_up_to(file.get(), path, max_setting_bytes);
}

}  // namespace pwprompt
