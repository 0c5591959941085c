// Which groups a user other than their owner can be in.
#pragma once

#include <sys/types.h>

#include <string>

namespace pwprompt {

// Whether the passwd line of an nsswitch.conf text names only sources of
// accounts that can be listed whole (files, compat, systemd): a directory
// service need not list its users, and one of them may have any group as
// their own.
bool accounts_listed_whole(const std::string& nsswitch);
// The same for this system's /etc/nsswitch.conf; without one, the C
// library's default is the files alone.
bool accounts_listed_whole();

// A group named after its owner that no other user can be in, as a user's
// own group is: its write access is the owner's. Another user may be in it
// by the group's list of members or by having it as their primary group.
bool private_group(uid_t owner, gid_t group);

}  // namespace pwprompt
