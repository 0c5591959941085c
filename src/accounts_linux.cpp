/*
 * Works out whether a group can hold anyone besides one named user. members_of gathers the members
 * two ways, from the group's own entry and from a pass through the user database, and asks
 * accounts_listed_whole whether that pass can be trusted to show everyone. others_in turns the
 * result into a reason, and private_group needs that reason to be absent. The C library's lookups
 * share static storage and one reading position for the whole process, so two threads must not run
 * this at once.
 */
#include "accounts_linux.hpp"

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace pwprompt {

bool accounts_listed_whole(const std::string& nsswitch) {
    std::istringstream lines(nsswitch);
    bool whole = true;
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 7, "passwd:") != 0) {
            continue;
        }
        for (std::size_t at = 7; at < line.size();) {
            const std::size_t start = line.find_first_not_of(" \t", at);
            if (start == std::string::npos) {
                break;
            }
            // find_first_of gives npos for the last word of a line, and min turns that into the
            // line's length. "passwd: files ldap" yields "files" and then "ldap", and the second
            // makes the answer false.
            const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
            const std::string source = line.substr(start, end - start);
            // A word starting with '[' is an action such as [NOTFOUND=return], not a source, so it
            // does not count against the list.
            if (source[0] != '[' && source != "files" && source != "compat" && source != "systemd") {
                whole = false;
            }
            at = end;
        }
    }
    return whole;
}

bool accounts_listed_whole() {
    std::ifstream config("/etc/nsswitch.conf");
    if (!config) {
        return true;
    }
    return accounts_listed_whole(std::string(std::istreambuf_iterator<char>(config), {}));
}

GroupMembers members_of(gid_t group) {
    GroupMembers members;
    if (const struct group* entry = getgrgid(group)) {
        for (char** member = entry->gr_mem; *member != nullptr; ++member) {
            members.listed.emplace_back(*member);
        }
    }
    members.listed_whole = accounts_listed_whole();
    // An account's primary group comes from its passwd entry and need not appear in gr_mem, so the
    // users are gone through as well. setpwent starts from the first one even if an earlier pass
    // stopped half way.
    setpwent();
    while (const passwd* user = getpwent()) {
        if (user->pw_gid == group) {
            members.primary.emplace_back(user->pw_name);
        }
    }
    endpwent();
    return members;
}

std::optional<std::string> others_in(const GroupMembers& members, const std::string& owner) {
    for (const std::string& name : members.listed) {
        if (name != owner) {
            return "user " + name + " is listed in it";
        }
    }
    for (const std::string& name : members.primary) {
        if (name != owner) {
            return "it is the primary group of user " + name;
        }
    }
    // Comes last, so that a user known by name is reported before the mere possibility of an
    // unlisted one.
    if (!members.listed_whole) {
        return std::string("a user of a directory service may have it as their own (see /etc/nsswitch.conf)");
    }
    return std::nullopt;
}

bool private_group(uid_t owner, gid_t group) {
    const passwd* user = getpwuid(owner);
    if (user == nullptr) {
        return false;
    }
    // Copied because members_of runs through getpwent, which may overwrite the entry that user
    // points to.
    const std::string name = user->pw_name;
    const struct group* entry = getgrgid(group);
    // The order matters: entry is tested for null and its name read before members_of calls
    // getgrgid again and may overwrite it.
    return entry != nullptr && name == entry->gr_name && !others_in(members_of(group), name);
}

}  // namespace pwprompt
