/*
 * Finds the installed tree through the running executable's link in /proc, reads paths from the
 * environment, and puts the tree's helper folder first in PATH.
 */
#include "places.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace pwprompt {

std::filesystem::path own_tree() {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw std::system_error(error, "cannot find the program's own folder");
    }
    // Drops the file name, then its folder: /opt/x/bin/prog gives /opt/x.
    return exe.parent_path().parent_path();
}

std::optional<std::filesystem::path> path_from_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

// If own_tree throws, PATH is still as it was, since setenv comes last.
void put_helpers_first() {
    std::string path = (own_tree() / PWPROMPT_HELPERS_IN_TREE).string();
    if (const char* old = std::getenv("PATH"); old != nullptr) {
        path.append(":").append(old);
    } else {
        // An unset PATH means the shell's default search path; keep it.
        std::string fallback(confstr(_CS_PATH, nullptr, 0), '\0');
        confstr(_CS_PATH, fallback.data(), fallback.size());
        // The size from confstr counts the closing NUL; c_str() keeps it out of PATH.
        path.append(":").append(fallback.c_str());
    }
    setenv("PATH", path.c_str(), 1);
}

}  // namespace pwprompt
