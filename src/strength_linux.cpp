// The check runs in a child process of its own: the libraries keep copies of
// the password (libcrack holds it, lowercased and reversed, in static
// memory), and all of them end with the child. Only the warning comes back.
#include "strength.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "descriptor_posix.hpp"
#include "hardening.hpp"
#include "secret.hpp"
#include "strength_policy.hpp"

namespace pwprompt {

namespace {

// Locked where the system allows: what the libraries copy never reaches swap.
// Under a lock limit smaller than the whole process, its writable mappings,
// where the copies are made, are locked one by one.
void lock_memory() {
    if (mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) == 0) {
        return;
    }
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        if (perms.size() > 1 && perms[1] == 'w') {
            const auto dash = range.find('-');
            const unsigned long start = std::stoul(range.substr(0, dash), nullptr, 16);
            const unsigned long end = std::stoul(range.substr(dash + 1), nullptr, 16);
            static_cast<void>(mlock2(reinterpret_cast<void*>(start), end - start, MLOCK_ONFAULT));
        }
    }
}

[[noreturn]] void check_in_child(std::string_view password, const std::string& hash, int verdict) noexcept try {
    // Inherited from the parent; said again, as the child's memory holds
    // the copies.
    harden_process();
    // Nothing a library says reaches the terminal or standard error.
    const int nowhere = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (nowhere < 0 || dup2(nowhere, stream) < 0) {
            _exit(1);
        }
    }
    // Timed before the lock: a verification takes more memory than a lock
    // limit allows.
    const double guess = seconds_per_guess(hash);
    lock_memory();
    const LockedString text(password);  // ended by a zero byte, as the libraries want
    if (const auto said = warning(found_in(text.c_str()), policy_refusal(text.c_str()), guess)) {
        write_all(verdict, *said, "the verdict");
    }
    _exit(0);
} catch (...) {
    _exit(1);
}

std::string unchecked(const std::string& why) { return "the strength of the password could not be checked: " + why; }

}  // namespace

namespace {

double processor_seconds() {
    timespec now{};
    // A reading of 0 would time a verification as free.
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) {
        fail_system("the processor clock", errno);
    }
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

// The thread's clock counts nanoseconds: the least of a few runs leaves out
// what an interruption added to one.
double verification_seconds(const std::string& hash) {
    double least = INFINITY;
    for (int run = 0; run < 3; ++run) {
        const double start = processor_seconds();
        [[maybe_unused]] const int wrong = crypto_pwhash_str_verify(hash.c_str(), "", 0);
        least = std::min(least, processor_seconds() - start);
    }
    return least;
}

// The child's end is only known through waitpid: a parent that ignores
// SIGCHLD (a disposition that a caller hands down) would have it reaped
// unseen, and a status never filled in would read as a check that passed.
// The default holds while the check runs, and the caller's comes back.
class DefaultChildSignal {
public:
    DefaultChildSignal() {
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        set_ = sigaction(SIGCHLD, &standard, &caller_) == 0;
    }
    ~DefaultChildSignal() {
        if (set_) {
            static_cast<void>(sigaction(SIGCHLD, &caller_, nullptr));
        }
    }
    DefaultChildSignal(const DefaultChildSignal&) = delete;
    DefaultChildSignal& operator=(const DefaultChildSignal&) = delete;
    bool set() const { return set_; }

private:
    struct sigaction caller_ {};
    bool set_ = false;
};

std::optional<std::string> weakness(std::string_view password, const std::string& hash) {
    const DefaultChildSignal child_signal;
    if (!child_signal.set()) {
        return unchecked(system_text(errno));
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return unchecked(system_text(errno));
    }
    const Descriptor from_child(ends[0]);
    Descriptor to_parent(ends[1]);
    const pid_t child = fork();
    if (child == 0) {
        check_in_child(password, hash, to_parent.get());
    }
    to_parent.reset();
    if (child < 0) {
        return unchecked(system_text(errno));
    }
    std::string said;
    std::string trouble;
    try {
        said = read_up_to(from_child.get(), "the check's verdict", 4096);
    } catch (const Failure& error) {
        trouble = error.what();
    }
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != child) {
        return unchecked(system_text(errno));
    }
    if (trouble.empty() && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        trouble = "the check ended early";
    }
    if (!trouble.empty()) {
        return unchecked(trouble);
    }
    return said.empty() ? std::nullopt : std::optional<std::string>(said);
}

}  // namespace pwprompt
