// What the tests may do beyond an ordinary user, found by trying it. The
// user id does not tell: under fakeroot every process seems to be root and
// none has root's powers, and root in a user namespace may change only to
// the ids that namespace maps.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

namespace test {

// Whether a program can be run as this user and group through setpriv, as
// the tests run it, with the kernel's own word on who it then runs as.
bool can_run_as(uid_t uid, gid_t gid);
// Whether this process may give one of its files to that owner and group.
bool can_chown_to(uid_t uid, gid_t gid);
// Whether this process may open the memory of that process for reading.
bool can_read_memory_of(pid_t pid);
// Whether a process of this user may lock that many bytes of memory.
bool can_lock(std::size_t bytes);

// A system user made for one test, with a group of its own name, and
// removed with the object, its group too; made() is false where this
// process may not make users. A name of also_in makes it a member of that
// group. Named pwpt<pid>u<n>, for this process's id.
struct Tree;

// The group this test process protects a tree with, made when first
// needed and removed when the process ends. Like a made user's, its name
// holds the id of the process that made it, so that a run's sweep
// (tests/sweep.sh) removes it once that process is gone, however it ended.
inline const std::string protecting_group_name = "pwpt" + std::to_string(getpid()) + "g";
// Its id, the group made when missing; nothing where this process may not
// make it. No user is in it, and it is named after none.
std::optional<gid_t> protecting_group();

// Protects the tree as protect-install does: pwprompt root:<group> 2755, the
// setting (holding the hash of word) root:<group> 0640 and the records'
// folder root:<group> 2770. Returns why that cannot be done here, for a
// skip, or an empty text with group set; throws when a step fails that was
// found possible.
std::string protect(const Tree& tree, const std::string& word, gid_t& group);

class MadeUser {
public:
    explicit MadeUser(const std::string& also_in = "");
    ~MadeUser();
    MadeUser(const MadeUser&) = delete;
    MadeUser& operator=(const MadeUser&) = delete;
    bool made() const { return made_; }
    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

private:
    std::string name_;
    bool made_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// Built like the programs under test: under AddressSanitizer they reserve
// terabytes of address space for its shadow before main, so none of them
// can start within an address-space or data limit.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool limits_can_be_tried = false;
#else
inline constexpr bool limits_can_be_tried = true;
#endif

// LeakSanitizer stops the process with ptrace when it ends, which the
// kernel refuses while the process holds a group its user lacks, and the
// process cannot be told otherwise (a set-id process cannot read its own
// environment from /proc, where the sanitizer looks). A set-id program that
// ends before it gives the group up therefore adds the sanitizer's lines,
// each starting "==<pid>==", to its standard error; this is that error
// without them. Nothing is taken away in other builds.
inline std::string without_sanitizer_lines(const std::string& err) {
#if defined(__SANITIZE_ADDRESS__)
    std::string kept;
    std::size_t start = 0;
    while (start < err.size()) {
        const std::size_t end = std::min(err.find('\n', start), err.size() - 1) + 1;
        const std::string line = err.substr(start, end - start);
        if (line.rfind("==", 0) != 0) {
            kept += line;
        }
        start = end;
    }
    return kept;
#else
    return err;
#endif
}

}  // namespace test
