/*
 * Forks a child that gives up its identity for the given user's, runs one check there and passes
 * the resulting errno back as the exit status. The can_ functions are such checks, and
 * folder_to_open_for turns a refusal into advice.
 */
#include "run_as_user_linux.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "account_names_posix.hpp"
#include "failure.hpp"
#include "report.hpp"
#include "shell_quote.hpp"

namespace pwprompt {

namespace fs = std::filesystem;

int as_user(uid_t user, gid_t group, int (*check)(const fs::path&), const fs::path& path) {
    const pid_t child = fork();
    if (child < 0) {
        fail_system("cannot start a process to check the install", errno);
    }
    if (child == 0) {
        // The user goes last: after setuid to an ordinary user, the process could no longer change
        // its groups.
        if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0) {
            _exit(255);
        }
        _exit(check(path));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            fail_system("cannot check the install", errno);
        }
    }
    // 255 is kept for a failed change of identity, above Linux's errno values; a child killed by a
    // signal is also no answer.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) {
        fail("cannot check the install", "the checking process could not take a user's identity");
    }
    return WEXITSTATUS(status);
}

int can_run(const fs::path& path) { return access(path.c_str(), X_OK) == 0 ? 0 : errno; }

int can_read(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 ? 0 : errno;
}

// Making or removing an entry in a folder takes both write and search permission.
int can_keep_records(const fs::path& path) { return access(path.c_str(), W_OK | X_OK) == 0 ? 0 : errno; }

std::string folder_to_open_for(const fs::path& path) {
    fs::path folder = "/";
    // For /opt/a/file this looks at /opt, then /opt/a, not the file. Mode 0750 is reported, 0711
    // passes.
    for (const fs::path& part : path.parent_path().relative_path()) {
        folder /= part;
        struct stat status {};
        if (stat(folder.c_str(), &status) == 0 && (status.st_mode & S_IXOTH) == 0) {
            return utf8_of(folder) + " lets no other user in (mode " + mode_text(status.st_mode) +
                   "); mend with chmod o+x " + shell_quoted(folder);
        }
    }
    return "mend the modes on the way to it";
}

uid_t nobody_user() {
    const passwd* entry = getpwnam("nobody");
    return entry != nullptr ? entry->pw_uid : 65534;
}

gid_t nobody_group() {
    const struct group* entry = getgrnam("nogroup");
    return entry != nullptr ? entry->gr_gid : 65534;
}

}  // namespace pwprompt
