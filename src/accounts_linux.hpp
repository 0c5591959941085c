// Which groups a user other than their owner can be in.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace pwprompt {

// Whether the passwd line of an nsswitch.conf text names only sources of
// accounts that can be listed whole (files, compat, systemd): a directory
// service need not list its users, and one of them may have any group as
// their own.
bool accounts_listed_whole(const std::string& nsswitch);
// The same for this system's /etc/nsswitch.conf; without one, the C
// library's default is the files alone.
bool accounts_listed_whole();

// Who is in a group: by its list of members, and by having it as their
// primary group.
struct GroupMembers {
    std::vector<std::string> listed;
    std::vector<std::string> primary;
    // False when some source of accounts cannot be listed whole, so that
    // an unlisted user may have the group as their own.
    bool listed_whole = true;
};
GroupMembers members_of(gid_t group);

// Why a user other than owner (a user name; empty for nobody at all) may
// be in the group, as a message says it ("user <name> is listed in it",
// "it is the primary group of user <name>"); nothing when none may.
std::optional<std::string> others_in(const GroupMembers& members, const std::string& owner);

// A group named after its owner that no other user can be in, as a user's
// own group is: its write access is the owner's.
bool private_group(uid_t owner, gid_t group);

}  // namespace pwprompt
