// Users, groups and modes as messages name them.
#pragma once

#include <sys/types.h>

#include <string>

namespace pwprompt {

// The name in the user or group database; the number when there is none.
std::string user_name(uid_t user);
std::string group_name(gid_t group);

// The permission bits as four octal digits, as chmod takes them: "2770".
std::string mode_text(mode_t mode);

}  // namespace pwprompt
