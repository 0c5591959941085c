#include "places.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "failure.hpp"
#include "layout.hpp"

namespace pwprompt {

// readlink alone: the library's read_symlink first takes lstat of the link,
// whose times a 32-bit C++ library cannot hold after January 2038.
std::filesystem::path own_program() {
    std::string executable(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", executable.data(), executable.size());
        if (length < 0) {
            fail_system("cannot find the program's own folder", errno);
        }
        if (static_cast<std::size_t>(length) < executable.size()) {
            executable.resize(static_cast<std::size_t>(length));
            return executable;
        }
        executable.resize(executable.size() * 2);
    }
}

std::filesystem::path own_tree() { return own_program().parent_path().parent_path(); }

// A copy made setuid or setgid, to keep its setting from its users, must
// not take a path they chose: secure_getenv gives nothing then.
std::optional<std::filesystem::path> path_from_environment(const char* name) {
    const char* value = secure_getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

// Without its own tree the program leaves PATH alone: a pause that is not
// found changes nothing.
void prepare_pause() {
    std::filesystem::path tree;
    try {
        tree = own_tree();
    } catch (const Failure&) {
        return;
    }
    std::string path = (tree / layout::helpers).string();
    if (const char* old = std::getenv("PATH"); old != nullptr) {
        path.append(":").append(old);
    } else {
        // An unset PATH means the shell's default search path; keep it.
        std::string fallback(confstr(_CS_PATH, nullptr, 0), '\0');
        confstr(_CS_PATH, fallback.data(), fallback.size());
        path.append(":").append(fallback.c_str());
    }
    setenv("PATH", path.c_str(), 1);
}

}  // namespace pwprompt
