#include "setting_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "descriptor_posix.hpp"
#include "failure.hpp"
#include "hardening.hpp"
#include "layout.hpp"
#include "protection.hpp"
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

// A protected install's setting, which this run may not read: the program
// lost its set-group-id bit, or was copied out of its tree. The mend is the
// install's, not the reader's.
void refuse_if_protected(const TrustedPlace& place, const std::filesystem::path& named, SystemError error) {
    struct stat status {};
    if (error != EACCES || runs_with_privileges() ||
        fstatat(place.folder(), place.name().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || status.st_gid == 0 ||
        !(mark_of(status) == protection::setting(status.st_gid))) {
        return;
    }
    fail(named, system_text(error) + "; it is a protected install's setting, " + mark_text(mark_of(status)) +
                    ", and this program does not run with that group; mend with " + layout::repair);
}

}  // namespace

std::string read_setting_file(const std::filesystem::path& path) {
    const TrustedPlace place(path, cannot_open);
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    const Descriptor file(
        openat(place.folder(), place.name().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
        const SystemError error = errno;
        refuse_if_protected(place, path, error);
        cannot_open(path, error);
    }
    check_setting_file(file.get(), path, place.file());
    return read_up_to(file.get(), path, max_setting_bytes);
}

}  // namespace pwprompt
