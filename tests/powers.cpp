/*
 * Tests what this process may do by attempting it, and makes the users, groups and file modes that
 * the setgid tests need. Account commands go through retried(), and run only once really_root()
 * has agreed, since a lasting refusal would use up all its tries. The objects that make an account
 * remember in made_ whether they did, and their destructors undo nothing else. protect() ties the
 * parts together: it goes through the reasons it cannot work, then gets the group, and changes the
 * tree last.
 */
#include "powers.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/statvfs.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "process.hpp"

namespace test {
namespace {

// The first of the ids on one line of /proc/<pid>/status, such as "Uid:".
long status_id(const std::string& status, const std::string& field) {
    // The field is matched at the start of a line and must include its colon. stol skips the tab
    // after it and stops at the next one, so "Uid:\t1000\t0\t0\t0" gives 1000, the real id. A
    // missing field gives -1.
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(field, 0) == 0) {
            return std::stol(line.substr(field.size()));
        }
    }
    return -1;
}

// Root as the kernel has it: under fakeroot geteuid() says 0 to a process
// that may change no account.
bool really_root() {
    std::ifstream status("/proc/self/status");
    std::ostringstream text;
    text << status.rdbuf();
    return status_id(text.str(), "Uid:") == 0 && geteuid() == 0;
}

// useradd and userdel refuse while another holds the password file's
// lock, as a test run alongside may.
bool retried(const std::string& command) {
    // Fifty tries a tenth of a second apart make about five seconds, plus the time of the
    // commands. Any non-zero status is tried again, so a command that can never succeed costs the
    // whole wait.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) {
            return true;
        }
        usleep(100000);
    }
    return false;
}

// A group made by this process, removed when it ends.
class MadeGroup {
public:
    explicit MadeGroup(std::string name) : name_(std::move(name)) {
        // The order matters: a group that already exists leaves made_ false, so the destructor
        // will not remove it, and the root check comes before the slow retries.
        made_ = getgrnam(name_.c_str()) == nullptr && really_root() && retried("groupadd --system " + name_);
    }
    ~MadeGroup() {
        if (made_) {
            retried("groupdel " + name_);
        }
    }
    MadeGroup(const MadeGroup&) = delete;
    MadeGroup& operator=(const MadeGroup&) = delete;

private:
    std::string name_;
    bool made_ = false;
};

}  // namespace

MadeUser::MadeUser(const std::string& also_in) {
    static int made_here = 0;
    // The counter goes up even when no user can be made. In process 4242 the first two objects are
    // named pwpt4242u0 and pwpt4242u1.
    name_ = "pwpt" + std::to_string(getpid()) + "u" + std::to_string(made_here++);
    // useradd refuses any other user at once, which its retries would take
    // five seconds to learn.
    if (!really_root() || std::system("command -v useradd >/dev/null") != 0) {
        return;
    }
    const std::string groups = also_in.empty() ? "" : " -G " + also_in;
    made_ = retried("useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin" +
                    groups + " " + name_);
    // The ids come from the account database, so made_ holds only if the new entry can be read
    // back. Without a user uid_ and gid_ stay 0, which is root's id, so callers must ask made()
    // before using them.
    const passwd* entry = made_ ? getpwnam(name_.c_str()) : nullptr;
    made_ = entry != nullptr;
    if (made_) {
        uid_ = entry->pw_uid;
        gid_ = entry->pw_gid;
    }
}

MadeUser::~MadeUser() {
    if (made_) {
        retried("userdel " + name_);
    }
}

bool can_run_as(uid_t uid, gid_t gid) {
    // cat reads the kernel's record, which no preloaded library can fake.
    const Result result = run(Command{{"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                                       "--clear-groups", "cat", "/proc/self/status"}});
    // The ids are compared as long so that the -1 for a missing line is not turned into a user id.
    // If setpriv is absent the child ends with 127 and the answer is false.
    return result.exit_code == 0 && status_id(result.out, "Uid:") == static_cast<long>(uid) &&
           status_id(result.out, "Gid:") == static_cast<long>(gid);
}

bool can_chown_to(uid_t uid, gid_t gid) {
    const TempDir dir;
    const auto file = dir.write("owned", "");
    struct stat now {};
    return chown(file.c_str(), uid, gid) == 0 && stat(file.c_str(), &now) == 0 && now.st_uid == uid &&
           now.st_gid == gid;
}

bool can_read_memory_of(pid_t pid) {
    // Opening is the whole test, because the kernel checks the right to trace the process at that
    // point. Nothing is read.
    const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) {
        return false;
    }
    close(mem);
    return true;
}

bool can_lock(std::size_t bytes) {
    const long page = sysconf(_SC_PAGESIZE);
    // mlock works on whole pages, so a start inside a page can add one: with pages of 4096 bytes,
    // 8192 bytes from mid-page touch three pages, not two.
    std::vector<char> memory(bytes + static_cast<std::size_t>(page));
    if (mlock(memory.data(), bytes) != 0) {
        return false;
    }
    munlock(memory.data(), bytes);
    return true;
}

std::optional<gid_t> protecting_group() {
    // The static is built on the first call and destroyed at normal exit. Later calls just look
    // the group up again.
    static const MadeGroup made(protecting_group_name);
    const struct group* entry = getgrnam(protecting_group_name.c_str());
    return entry != nullptr ? std::optional<gid_t>(entry->gr_gid) : std::nullopt;
}

std::string protect(const Tree& tree, const std::string& word, gid_t& group) {
    namespace fs = std::filesystem;
    if (*PWPROMPT_SETTING_FIXED != '\0') {
        return std::string("this build reads ") + PWPROMPT_SETTING_FIXED +
               " when setgid, so a copied tree's setting cannot be protected";
    }
    struct statvfs mount {};
    if (statvfs(tree.dir.path().c_str(), &mount) != 0 || (mount.f_flag & ST_NOSUID) != 0) {
        return tree.dir.path().string() + " is on a nosuid mount, where setgid has no effect";
    }
    const auto made = protecting_group();
    if (!made || !can_chown_to(0, *made)) {
        return std::string("needs to make the group ") + protecting_group_name +
               " and give files to it, which this process may not";
    }
    // group is written only after the checks have passed, so a caller may use it only when the
    // returned text is empty.
    group = *made;
    // mkdtemp leaves the folder at 0700, and other users could not reach the program inside it.
    fs::permissions(tree.dir.path(), fs::perms(0755));
    write_setting(tree.setting, cheap_hash(word));
    fs::create_directories(tree.state);
    // chown clears the setgid bit, so the mode comes after it.
    for (const auto& [path, mode] : {std::pair{tree.pwprompt, 02755}, std::pair{tree.setting, 0640},
                                     std::pair{tree.state, 02770}}) {
        // On the state folder the setgid bit makes new files take the folder's group instead of
        // their creator's.
        if (chown(path.c_str(), 0, group) != 0 || chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
            throw std::runtime_error("cannot protect " + path.string());
        }
    }
    return {};
}

}  // namespace test
