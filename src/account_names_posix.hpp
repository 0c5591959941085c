// Users and groups as messages name them.
#pragma once

#include <sys/types.h>

#include <string>

namespace pwprompt {

// The name in the user or group database; the number when there is none.
std::string user_name(uid_t user);
std::string group_name(gid_t group);

}  // namespace pwprompt
