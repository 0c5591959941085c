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
            const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
            const std::string source = line.substr(start, end - start);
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

bool private_group(uid_t owner, gid_t group) {
    const passwd* user = getpwuid(owner);
    if (user == nullptr) {
        return false;
    }
    const std::string name = user->pw_name;
    const struct group* entry = getgrgid(group);
    if (entry == nullptr || name != entry->gr_name) {
        return false;
    }
    for (char** member = entry->gr_mem; *member != nullptr; ++member) {
        if (name != *member) {
            return false;
        }
    }
    if (!accounts_listed_whole()) {
        return false;
    }
    bool alone = true;
    setpwent();
    while (const passwd* other = getpwent()) {
        if (other->pw_gid == group && other->pw_uid != owner) {
            alone = false;
        }
    }
    endpwent();
    return alone;
}

}  // namespace pwprompt
