/*
 * Starts a program as a child on a fresh pseudo-terminal and drives it from the master side. The
 * constructor sets the terminal up, forks and, in the child, wires the standard streams before
 * replacing the process. Output arrives through read_some, which appends raw bytes to screen_;
 * read_until and read_to_end loop over it and move seen_, a position in the plain text that text()
 * derives from screen_. A caller drains the terminal before wait(), which has no deadline and
 * gives up the pid, so that the destructor has nothing left to kill.
 */
#include "pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace test {
namespace {

// The limit for one whole call such as read_until, not for each read within it.
constexpr auto patience = std::chrono::seconds(30);

// Thrown, so that the test ends here rather than wait out every later step;
// the test reports it as a failure with this text.
[[noreturn]] void stop(const std::string& why) { throw std::runtime_error(why); }

}  // namespace

Pty::Pty(const Command& command, Handover handover) {
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    }
    int input[2] = {-1, -1};
    if (handover.input_from_pipe && pipe2(input, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    if (handover.start_mode != nullptr) {
        termios mode{};
        tcgetattr(slave, &mode);
        handover.start_mode(mode);
        tcsetattr(slave, TCSANOW, &mode);
    }
    // Taken after start_mode and before the fork, so it is the mode the program finds, not one it
    // has set.
    tcgetattr(slave, &start_);
    const Exec exec(command.argv, command.environment);
    pid_ = fork();
    if (pid_ == 0) {
        close(master_);
        if (handover.controlling) {
            // Starts the session, makes the slave its controlling terminal, copies it to 0, 1 and
            // 2 and closes it; the other branch does all but the second by hand.
            login_tty(slave);
        } else {
            // Inherited, not opened, so it does not become the controlling
            // terminal of the new session.
            setsid();
            for (int fd = 0; fd <= 2; ++fd) {
                dup2(slave, fd);
            }
            close(slave);
        }
        // The flag belongs to the open terminal, which descriptors 0, 1 and 2 share, so output
        // turns non-blocking too. It must come before the pipe replaces descriptor 0, or the pipe
        // would get it instead.
        if (handover.nonblocking) {
            fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
        }
        if (handover.input_from_pipe) {
            // The copy loses O_CLOEXEC and stays open in the program, while both original ends
            // close on exec; a write end left open there would keep the program from seeing the
            // end of its input.
            dup2(input[0], STDIN_FILENO);
        }
        signal(SIGPIPE, SIG_DFL);
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (handover.background) {
            // A session leader cannot change its process group, so a second child becomes the job.
            // If signal 9 ends that job, the leader exits with 128 + 9 = 137.
            const pid_t job = fork();
            if (job > 0) {
                int status = 0;
                while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
                }
                _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            }
            setpgid(0, 0);
            signal(SIGTTIN, SIG_IGN);
        }
        exec.replace_child();
    }
    // While the parent held the slave, reading the master would not fail with EIO after the
    // program's end, and read_to_end would time out.
    close(slave);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (handover.input_from_pipe) {
        close(input[0]);
        // Small inputs only: the pipe holds them without a reader.
        const ssize_t written = write(input[1], command.input.data(), command.input.size());
        close(input[1]);
        if (written != static_cast<ssize_t>(command.input.size())) {
            throw std::runtime_error("the input does not fit the pipe");
        }
    }
}

Pty::~Pty() {
    // Zero means still running; a child that has ended is reaped by this very call. The test for a
    // positive pid matters after wait(): kill with -1 would signal every process it may.
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(master_);
}

void Pty::type(const std::string& keys) {
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
        stop("cannot type \"" + keys + "\" at the terminal: " + std::strerror(errno));
    }
}

bool Pty::read_some(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A hang-up also wakes poll, though only POLLIN is asked for, so the end shows at once in the
    // read below.
    pollfd p{master_, POLLIN, 0};
    const int ready = left.count() <= 0 ? 0 : poll(&p, 1, static_cast<int>(left.count()));
    if (ready <= 0) {
        // Both a timeout and the terminal's end return false; this tells them apart for
        // read_to_end.
        timed_out_ = ready == 0;
        return false;
    }
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) {
        return false;  // EIO: nobody holds the terminal any more
    }
    screen_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

// Works from the whole of screen_ each time, so a sequence split between two reads is still
// recognised. An unfinished one at the end adds nothing, so the text only grows and seen_ stays
// valid.
std::string Pty::text() const {
    std::string plain;
    for (std::size_t i = 0; i < screen_.size(); ++i) {
        if (screen_[i] != '\x1b') {
            plain += screen_[i];
            continue;
        }
        if (i + 1 < screen_.size() && screen_[i + 1] == '[') {
            std::size_t end = i + 2;
            // Parameters run up to the final byte, 0x40 to 0x7e. ESC [ 5 C gives five blanks, and
            // ESC [ C, without a count, gives one.
            while (end < screen_.size() && (screen_[end] < 0x40 || screen_[end] > 0x7e)) {
                ++end;
            }
            if (end < screen_.size() && screen_[end] == 'C') {
                const std::string count = screen_.substr(i + 2, end - i - 2);
                plain.append(count.empty() ? 1 : static_cast<std::size_t>(std::stoi(count)), ' ');
            }
            i = end;
        } else if (i + 1 < screen_.size() && screen_[i + 1] == ']') {
            i = screen_.find('\a', i);
            i = i == std::string::npos ? screen_.size() : i;
        } else {
            ++i;
        }
    }
    return plain;
}

void Pty::read_until(const std::string& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::size_t at = std::string::npos;
    while ((at = text().find(wanted, seen_)) == std::string::npos) {
        if (!read_some(deadline)) {
            // Reached on a timeout and also when the terminal ends before the text came.
            stop("no \"" + wanted + "\" on the screen:\n" + screen_);
        }
    }
    // Moves past the match, so waiting twice for the same prompt needs it to appear twice.
    seen_ = at + wanted.size();
}

void Pty::read_to_end() {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // A failed read leaves the flag as it was, so an old value must be cleared first.
    timed_out_ = false;
    while (read_some(deadline)) {
    }
    if (timed_out_) {
        stop("the terminal is still held after " + std::to_string(patience.count()) + " s:\n" + screen_);
    }
    seen_ = text().size();
}

termios Pty::mode() const {
    termios now{};
    // On Linux the master reports the mode of the slave side, so no slave descriptor is needed
    // here.
    tcgetattr(master_, &now);
    return now;
}

void Pty::set_mode(const termios& mode) {
    if (tcsetattr(master_, TCSANOW, &mode) != 0) {
        stop("cannot set the terminal's mode");
    }
}

bool Pty::wait_for_mode(const std::function<bool(const termios&)>& fits) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!fits(mode())) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int Pty::wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    // The pid may be reused once reaped; -1 keeps the destructor away from it.
    pid_ = -1;
    return status;
}

bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace test
