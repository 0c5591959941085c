#include "protect.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "account_names_posix.hpp"
#include "failure.hpp"

namespace pwprompt {

// Not dumpable: no core file, and only a process with the right to trace
// any process may read our memory or attach. It lasts until the next exec,
// so the commands we start are not affected.
void protect_process() {
    static_cast<void>(prctl(PR_SET_DUMPABLE, 0, 0, 0, 0));
}

namespace {

// The saved id too: with it left, any later code could take the id back.
// The group first, as giving up root leaves no right to change it.
void drop_group() {
    gid_t real = 0, effective = 0, saved = 0;
    if (getresgid(&real, &effective, &saved) != 0) {
        fail_system("cannot give up the group", errno);
    }
    if (real == effective && real == saved) {
        return;
    }
    const std::string subject = "cannot give up the group " + group_name(effective != real ? effective : saved);
    if (setresgid(real, real, real) != 0) {
        fail_system(subject, errno);
    }
    if (getresgid(&real, &effective, &saved) != 0 || effective != real || saved != real) {
        fail(subject, "it is still held");
    }
}

void drop_user() {
    uid_t real = 0, effective = 0, saved = 0;
    if (getresuid(&real, &effective, &saved) != 0) {
        fail_system("cannot give up the user", errno);
    }
    if (real == effective && real == saved) {
        return;
    }
    const std::string subject = "cannot give up the user " + user_name(effective != real ? effective : saved);
    if (setresuid(real, real, real) != 0) {
        fail_system(subject, errno);
    }
    if (getresuid(&real, &effective, &saved) != 0 || effective != real || saved != real) {
        fail(subject, "it is still held");
    }
}

}  // namespace

bool runs_with_privileges() {
    return getauxval(AT_SECURE) != 0 || getuid() != geteuid() || getgid() != getegid();
}

void drop_privileges() {
    if (!runs_with_privileges()) {
        return;
    }
    drop_group();
    drop_user();
    // A change of credentials resets dumpability to the system's choice for
    // privileged programs, which need not be ours.
    protect_process();
}

}  // namespace pwprompt
