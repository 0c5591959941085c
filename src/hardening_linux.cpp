#include "hardening.hpp"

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
void harden_process() {
    static_cast<void>(prctl(PR_SET_DUMPABLE, 0, 0, 0, 0));
}

namespace {

// Real, effective and saved ids of one kind, read and set by the system's
// calls for that kind, and named for messages.
template <typename Id>
struct IdKind {
    const char* what;
    int (*get)(Id*, Id*, Id*);
    int (*set)(Id, Id, Id);
    std::string (*name)(Id);
};

// The saved id too: with it left, any later code could take the id back.
template <typename Id>
void give_up(const IdKind<Id>& kind) {
    Id real = 0, effective = 0, saved = 0;
    if (kind.get(&real, &effective, &saved) != 0) {
        fail_system(std::string("cannot give up the ") + kind.what, errno);
    }
    if (real == effective && real == saved) {
        return;
    }
    const std::string subject =
        std::string("cannot give up the ") + kind.what + " " + kind.name(effective != real ? effective : saved);
    if (kind.set(real, real, real) != 0) {
        fail_system(subject, errno);
    }
    if (kind.get(&real, &effective, &saved) != 0 || effective != real || saved != real) {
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
    // The group first, as giving up root leaves no right to change it.
    give_up(IdKind<gid_t>{"group", getresgid, setresgid, group_name});
    give_up(IdKind<uid_t>{"user", getresuid, setresuid, user_name});
    // A change of credentials resets dumpability to the system's choice for
    // privileged programs, which need not be ours.
    harden_process();
}

}  // namespace pwprompt
