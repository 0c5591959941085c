/*
 * Judges the caller by the setting's folder alone: stat gives its owner, then access tests the
 * caller's rights there.
 */
#include "change_rights.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "failure.hpp"
#include "setting_change.hpp"

namespace pwprompt {

void refuse_unless_caller_may_change(const std::filesystem::path& setting) {
    const std::filesystem::path folder = folder_of(setting);
    struct stat status {};
    if (geteuid() == 0 || stat(folder.c_str(), &status) != 0 || status.st_uid != 0) {
        return;
    }
    // Other errors pass: on a read-only file system access gives EROFS, which running as root
    // would not cure.
    if (access(folder.c_str(), W_OK | X_OK) != 0 && errno == EACCES) {
        fail(setting, "only root may change it; run it as root: sudo pwprompt-passwd");
    }
}

}  // namespace pwprompt
