/*
 * Runs a command in a child process with pipes on its standard streams, and builds the temporary
 * trees, settings and hashes that tests hand to it. run() turns a Command into an Exec, forks,
 * lets exec_child() arrange the descriptors, then feeds and drains the pipes until they close and
 * collects the exit status. Two objects register with GoogleTest during static initialisation,
 * before any test runs: one can skip the whole run, the other writes down why tests were skipped.
 * System calls that fail while setting up a run throw through check().
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <sodium.h>

namespace test {
namespace {

// The condition must come straight from the failing call, since errno is read here. A poll that
// times out sets no errno, which is why its text names that case itself.
void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    }
}

std::vector<std::string> words_of(const Command& command) {
    std::vector<std::string> words = command.argv;
    if (!command.limits.empty()) {
        std::string script = "ulimit";
        for (const auto& limit : command.limits) {
            script += " " + limit;
        }
        // With the limit "-n 5" and the words prog x, the child runs sh -c 'ulimit -n 5 && exec
        // "$0" "$@"' prog x, where prog becomes $0 and x becomes $1. exec keeps the process, so
        // the exit status or signal seen by run() is the program's own. If ulimit fails, the
        // program does not start.
        words.insert(words.begin(), {"/bin/sh", "-c", script + " && exec \"$0\" \"$@\""});
    }
    return words;
}

[[noreturn]] void exec_child(const Command& command, const Exec& exec, int in, int out, int err) {
    // An ignored signal stays ignored across exec, and run() ignores SIGPIPE in the parent, so the
    // default has to be restored for the program.
    signal(SIGPIPE, SIG_DFL);
    if (command.close_input) {
        close(0);
    } else {
        // The copy made by dup2 lacks the close-on-exec flag, so it survives exec while the
        // original pipe ends close.
        dup2(in, 0);
    }
    if (command.nonblocking_input) {
        // The flag belongs to the read end's open file, so the parent's write end stays blocking.
        fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    }
    if (command.output == Output::closed) {
        close(1);
    } else {
        dup2(out, 1);
    }
    if (command.close_error) {
        close(2);
    } else {
        dup2(err, 2);
    }
    exec.replace_child();
}

int open_output(Output output, int& keep_open) {
    std::array<int, 2> fds{};
    switch (output) {
        case Output::full:
            // Writes to this device fail with ENOSPC, as on a full disk. keep_open stays -1, so
            // run() has nothing to read.
            return open("/dev/full", O_WRONLY | O_CLOEXEC);
        case Output::broken_pipe:
            check(pipe2(fds.data(), O_CLOEXEC) == 0, "pipe");
            // With no reader left, the child's first write already meets a broken pipe.
            close(fds[0]);
            return fds[1];
        // Output::closed comes here too: the child closes its descriptor 1, the pipe's write end
        // goes at exec, and the parent reads an immediate end of file.
        default:
            check(pipe2(fds.data(), O_CLOEXEC) == 0, "pipe");
            keep_open = fds[0];
            return fds[1];
    }
}

// In a user namespace that does not map root (unshare -r), / shows as owned
// by the overflow id, as do the files of every user outside it. Those may
// be anyone's, so pwprompt trusts no setting there and refuses every run;
// said once, for every test, rather than as hundreds of failures.
class OwnersShownAsTheOverflowId : public testing::Environment {
public:
    void SetUp() override {
        struct stat root {};
        std::ifstream overflow("/proc/sys/kernel/overflowuid");
        // If the kernel's file cannot be opened this stays -1, which matches no owner, and the
        // tests go ahead.
        long overflow_uid = -1;
        overflow >> overflow_uid;
        if (stat("/", &root) == 0 && root.st_uid != 0 && static_cast<long>(root.st_uid) == overflow_uid) {
            GTEST_SKIP() << "/ is owned by the overflow id " << overflow_uid
                         << " here, as a user namespace shows owners it does not map; they may be any user "
                            "outside it, so pwprompt trusts no setting below /, and no test can run";
        }
    }
};

// GoogleTest takes ownership of the object and deletes it. The variable exists so that its
// initialiser runs.
[[maybe_unused]] testing::Environment* const overflow_owners =
    testing::AddGlobalTestEnvironment(new OwnersShownAsTheOverflowId);

// Under CTest each skipped test leaves its reason in the folder the run
// names, in a file "skip-<test>", from which the run's last line counts
// what was left out for want of root (tests/skipped_note.cmake). The folder
// is CTest's own: files that root's run left there, its user may remove.
class SkipsRecorded : public testing::EmptyTestEventListener {
public:
    void OnTestEnd(const testing::TestInfo& test) override {
        const char* folder = std::getenv("PWPROMPT_TEST_SKIPS");
        if (folder == nullptr || *folder == '\0' || !test.result()->Skipped()) {
            return;
        }
        std::string reason;
        for (int i = 0; i < test.result()->total_part_count(); ++i) {
            if (test.result()->GetTestPartResult(i).skipped()) {
                reason += test.result()->GetTestPartResult(i).message();
            }
        }
        std::string name = std::string(test.test_suite_name()) + "." + test.name();
        // Names of parameterised tests hold slashes, which would point into subfolders:
        // "Inst/Suite.Case/0" becomes "Inst.Suite.Case.0".
        std::replace(name.begin(), name.end(), '/', '.');
        std::ofstream(std::filesystem::path(folder) / ("skip-" + name)) << reason << '\n';
    }
};

// Append returns nothing, so the comma expression supplies the value that the variable needs. The
// listener list owns the object.
[[maybe_unused]] const bool skips_recorded =
    (testing::UnitTest::GetInstance()->listeners().Append(new SkipsRecorded), true);

}  // namespace

Exec::Exec(std::vector<std::string> words, const Command::Environment& changes) : words_(std::move(words)) {
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string text = *variable;
        const bool changed = std::any_of(changes.begin(), changes.end(), [&text](const auto& change) {
            // Comparing the "=" as well keeps a change to PATH from dropping a variable such as
            // PATHS.
            return text.compare(0, change.first.size() + 1, change.first + "=") == 0;
        });
        if (!changed) {
            variables_.push_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            variables_.push_back(name + "=" + *value);
        }
    }
    // The pointers are taken only now that both lists are complete, because a growing vector moves
    // its strings and would leave them dangling. For the same reason an Exec should not be copied:
    // the copy's pointers would still lead into the first object's strings.
    for (auto& word : words_) {
        argv_.push_back(word.data());
    }
    argv_.push_back(nullptr);
    for (auto& variable : variables_) {
        envp_.push_back(variable.data());
    }
    envp_.push_back(nullptr);
}

void Exec::replace_child() const {
    // The search uses PATH from the calling process, not from envp_, so a PATH in the command's
    // environment does not change where argv_[0] is found.
    execvpe(argv_[0], argv_.data(), envp_.data());
    // _exit skips the exit handlers and stream buffers inherited from the test process, which
    // would otherwise run or be flushed twice.
    _exit(127);
}

Result run(const Command& command) {
    // This lasts for the rest of the test process. Writing to a child that has already ended then
    // returns an error instead of killing the tests.
    signal(SIGPIPE, SIG_IGN);
    const Exec exec(words_of(command), command.environment);
    std::array<int, 2> in{};
    std::array<int, 2> err{};
    // Without close-on-exec the program would inherit the write end of its own input and never see
    // it end.
    check(pipe2(in.data(), O_CLOEXEC) == 0 && pipe2(err.data(), O_CLOEXEC) == 0, "pipe");
    int out_read = -1;
    const int out_write = open_output(command.output, out_read);
    const pid_t pid = fork();
    check(pid >= 0, "fork");
    if (pid == 0) {
        exec_child(command, exec, in[0], out_write, err[1]);
    }
    // The parent must give up the child's ends: while it held a write end, the matching read would
    // never report end of file and the loop below would not finish.
    close(in[0]);
    close(err[1]);
    if (out_write >= 0) {
        close(out_write);
    }

    std::this_thread::sleep_for(command.input_delay);
    Result result;
    std::size_t written = 0;
    int to_child = in[1];
    // With no input the pipe is closed at once, so a child that reads gets end of file.
    if (command.input.empty()) {
        close(to_child);
        to_child = -1;
    }
    std::vector<std::pair<int, std::string*>> sources{{out_read, &result.out}, {err[0], &result.err}};
    // Both outputs are watched together, so the child cannot block on one full pipe while the
    // parent waits on the other. The loop ends when the input is closed and both outputs have
    // ended, so a descendant that keeps an output open prolongs it.
    for (;;) {
        std::vector<pollfd> fds;
        for (const auto& [fd, sink] : sources) {
            if (fd >= 0) {
                fds.push_back({fd, POLLIN, 0});
            }
        }
        if (to_child >= 0) {
            fds.push_back({to_child, POLLOUT, 0});
        }
        if (fds.empty()) {
            break;
        }
        // The two minutes start afresh with each pass, so they bound silence, not the whole run.
        check(poll(fds.data(), fds.size(), 120000) > 0, "poll (child hangs?)");
        for (const auto& p : fds) {
            // Hang-ups and errors are reported without being asked for. They go on to read or
            // write as well, whose result then closes the descriptor.
            if (p.revents == 0) {
                continue;
            }
            if (p.fd == to_child) {
                const ssize_t n = write(to_child, command.input.data() + written, command.input.size() - written);
                written += n > 0 ? static_cast<std::size_t>(n) : 0;
                // A negative result covers a child that stopped reading. Closing after the last
                // byte is what tells the child its input is over.
                if (n < 0 || written == command.input.size()) {
                    close(to_child);
                    to_child = -1;
                }
                continue;
            }
            for (auto& [fd, sink] : sources) {
                if (fd == p.fd) {
                    std::array<char, 65536> buffer{};
                    const ssize_t n = read(fd, buffer.data(), buffer.size());
                    if (n <= 0) {
                        close(fd);
                        // The binding is a reference into sources, so -1 takes this descriptor out
                        // of the next pass.
                        fd = -1;
                    } else {
                        sink->append(buffer.data(), static_cast<std::size_t>(n));
                    }
                }
            }
        }
    }
    int status = 0;
    // Waiting comes after draining, because a child with more output than a pipe holds could not
    // end before it is read.
    check(waitpid(pid, &status, 0) == pid, "waitpid");
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

TempDir::TempDir() {
    std::string name = (std::filesystem::temp_directory_path() / "pwprompt-test.XXXXXX").string();
    // mkdtemp replaces the X's in place, so name must be a writable string and holds the real path
    // afterwards.
    check(mkdtemp(name.data()) != nullptr, "mkdtemp");
    path_ = name;
}

TempDir::~TempDir() {
    // The overload with an error code is used because a destructor must not throw. What cannot be
    // removed is left behind.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& content) const {
    const auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

std::string cheap_hash(const std::string& password) {
    // A repeated call returns 1, so only a negative value is a failure. The salt is random, so two
    // hashes of one password differ.
    if (sodium_init() < 0) {
        throw std::runtime_error("sodium_init");
    }
    std::array<char, crypto_pwhash_STRBYTES> hash{};
    if (crypto_pwhash_str(hash.data(), password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                          crypto_pwhash_MEMLIMIT_MIN) != 0) {
        throw std::runtime_error("crypto_pwhash_str");
    }
    return hash.data();
}

Command::Environment setting_at(const std::string& spelled) {
    if (spelled.empty()) {
        // nullopt also removes a value that the test process itself inherited.
        return {{"PWPROMPT_HASH_FILE", std::nullopt}};
    }
    return {{"PWPROMPT_HASH_FILE", spelled}};
}

std::map<std::string, std::string> snapshot(const std::filesystem::path& top) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> seen;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        struct stat status {};
        // lstat describes a link itself, not its target. Entries that vanish during the walk are
        // left out, and top itself is not listed.
        if (lstat(entry.path().c_str(), &status) != 0) {
            continue;
        }
        std::string what = std::to_string(status.st_mode) + " " + std::to_string(status.st_uid) + ":" +
                           std::to_string(status.st_gid) + " ";
        std::string list(1024, '\0');
        // The raw bytes of the access list are kept, as they only need comparing. No list, or a
        // file system without them, adds nothing.
        const ssize_t size = lgetxattr(entry.path().c_str(), "system.posix_acl_access", list.data(), list.size());
        what += (size > 0 ? list.substr(0, static_cast<std::size_t>(size)) : "") + " ";
        if (S_ISLNK(status.st_mode)) {
            what += fs::read_symlink(entry.path()).string();
        } else if (S_ISREG(status.st_mode)) {
            // Above 65536 bytes a change that keeps the size does not show in the content part.
            what += status.st_size > 65536 ? std::to_string(status.st_size) : read_file(entry.path());
        }
        seen[entry.path().lexically_relative(top).string()] = what;
    }
    return seen;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened gives an empty text, not an error.
    text << in.rdbuf();
    return text.str();
}

void write_setting(const std::filesystem::path& path, const std::string& hash) {
    // Truncating replaces the content, while an existing file keeps its owner and mode.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << hash << '\n';
}

void write_executable(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    // The mode is replaced as a whole and becomes 0750, so others get no access.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

Tree::Tree() {
    namespace fs = std::filesystem;
    // The target paths are member initialisers built from dir, so dir must stay declared before
    // them.
    const std::pair<fs::path, fs::path> copies[] = {
        {PWPROMPT_BIN, pwprompt}, {PWPROMPT_PASSWD_BIN, passwd}, {PWPROMPT_PAUSE_BIN, pause}};
    for (const auto& [from, to] : copies) {
        fs::create_directories(to.parent_path());
        fs::copy_file(from, to);
    }
    fs::create_directories(setting.parent_path());
    // The setting is found two levels above the binary: for /b/bin/pwprompt it is
    // /b/etc/pwprompt/password.hash.
    fs::copy_file(fs::path(PWPROMPT_BIN).parent_path().parent_path() / "etc/pwprompt/password.hash", setting);
}

Command::Environment Tree::own_setting() const {
    // An empty path makes setting_at() unset the variable, so the program falls back to the
    // setting in its own tree.
    return setting_at(std::string(PWPROMPT_SETTING_FIXED).empty() ? "" : setting.string());
}

}  // namespace test
