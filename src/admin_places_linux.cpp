/*
 * Resolves a layout place against a prefix, and tells whether a path is absent.
 */
#include "admin_places.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace pwprompt {

namespace fs = std::filesystem;

fs::path placed(const fs::path& prefix, const char* place) {
    const fs::path path(place);
    return path.is_absolute() ? path : prefix / path;
}

bool missing(const fs::path& path) {
    struct stat status {};
    // Another error, such as EACCES, counts as not missing, so that a path that cannot be looked
    // at is not taken for absent.
    return lstat(path.c_str(), &status) != 0 && errno == ENOENT;
}

}  // namespace pwprompt
