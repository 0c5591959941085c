// The check runs in a child process of its own: the libraries keep copies of
// the password (libcrack holds it, lowercased and reversed, in static
// memory), and all of them end with the child. Only the warning comes back.
#include "strength.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <pwquality.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "descriptor_posix.hpp"
#include "protect.hpp"
#include "secret.hpp"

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

// libcrack prints its own line when it cannot open the word list, which
// comes in a package of its own (Debian's cracklib-runtime, only
// recommended); without it the policy applies without the dictionary, and
// the guesser's own lists still catch dictionary words.
bool word_list_present(pwquality_settings_t* settings) {
    const char* path = nullptr;
    if (pwquality_get_str_value(settings, PWQ_SETTING_DICT_PATH, &path) != 0 || path == nullptr || *path == '\0') {
        path = "/var/cache/cracklib/cracklib_dict";  // libcrack's own default
    }
    const std::string base = path;
    return access((base + ".pwd").c_str(), R_OK) == 0 && access((base + ".pwi").c_str(), R_OK) == 0;
}

// The system's own policy, as pam_pwquality applies it to login passwords:
// the library's defaults, changed by /etc/security/pwquality.conf where that
// exists. Empty when it takes the password or cannot be asked.
std::string policy_refusal(const char* password) {
    const std::unique_ptr<pwquality_settings_t, decltype(&pwquality_free_settings)> settings(
        pwquality_default_settings(), &pwquality_free_settings);
    if (!settings) {
        return {};
    }
    static_cast<void>(pwquality_read_config(settings.get(), nullptr, nullptr));
    if (!word_list_present(settings.get())) {
        static_cast<void>(pwquality_set_int_value(settings.get(), PWQ_SETTING_DICT_CHECK, 0));
    }
    void* detail = nullptr;
    const int score = pwquality_check(settings.get(), password, nullptr, nullptr, &detail);
    if (score >= 0) {
        return {};
    }
    char reason[PWQ_MAX_ERROR_MESSAGE_LEN];
    return pwquality_strerror(reason, sizeof reason, score, detail);
}

[[noreturn]] void check_in_child(std::string_view password, const std::string& hash, int verdict) noexcept try {
    // Inherited from the parent; said again, as the child's memory holds
    // the copies.
    protect_process();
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
    if (const auto said = warning(text.c_str(), policy_refusal(text.c_str()), guess)) {
        write_all(verdict, *said, "the verdict");
    }
    _exit(0);
} catch (...) {
    _exit(1);
}

std::string unchecked(const std::string& why) { return "the strength of the password could not be checked: " + why; }

}  // namespace

double processor_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::optional<std::string> weakness(std::string_view password, const std::string& hash) {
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
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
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
