#include "account_names_posix.hpp"

#include <grp.h>
#include <pwd.h>

#include <cstdio>

namespace pwprompt {

std::string user_name(uid_t user) {
    const passwd* entry = getpwuid(user);
    // Copies the name, since a later getpwuid may overwrite the entry.
    return entry != nullptr ? entry->pw_name : std::to_string(user);
}

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string group_name(gid_t group) {
    const struct group* entry = getgrgid(group);
    return entry != nullptr ? entry->gr_name : std::to_string(group);
}

}  // namespace pwprompt
