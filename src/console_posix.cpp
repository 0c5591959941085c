#include "console.hpp"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace pwprompt {
namespace {

// On each of these the terminal is restored, then the signal is delivered
// again with the action it had before: the first four end the process,
// SIGTSTP stops it, and SIGCONT puts the changed mode back once continued.
constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};

// Written only while the handlers are not installed, or with the handled
// signals blocked; read by the handlers.
int terminal = STDIN_FILENO;
termios saved_mode{};
termios changed_mode{};
int restore_when = TCSANOW;
struct sigaction previous_actions[std::size(handled_signals)];
volatile sig_atomic_t mode_changed = 0;

sigset_t handled_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : handled_signals) {
        sigaddset(&set, signal_number);
    }
    return set;
}

// tcsetattr from a background process raises SIGTTOU, which would stop us
// with the terminal still changed; with SIGTTOU blocked the call goes through.
void set_mode(const termios& mode, int when) {
    sigset_t ttou;
    sigset_t old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    while (tcsetattr(terminal, when, &mode) == -1 && errno == EINTR) {
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Changing the mode of a terminal that belongs to another job would hide
// that job's typing; a background process waits for SIGCONT instead. A
// terminal that is not our controlling one has no job of ours to ask
// (tcgetpgrp fails), and whoever typed on it is typing to us: hide it too.
void change_mode() {
    const pid_t foreground = tcgetpgrp(terminal);
    if (foreground == -1 || foreground == getpgrp()) {
        set_mode(changed_mode, TCSAFLUSH);
        mode_changed = 1;
    }
}

void restore_mode() {
    if (mode_changed != 0) {
        set_mode(saved_mode, restore_when);
        mode_changed = 0;
    }
}

std::size_t slot_of(int signal_number) {
    std::size_t slot = 0;
    while (handled_signals[slot] != signal_number) {
        ++slot;
    }
    return slot;
}

// Async-signal-safe calls only.
extern "C" void on_signal(int signal_number) {
    const int saved_errno = errno;
    if (signal_number == SIGCONT) {
        change_mode();
        errno = saved_errno;
        return;
    }
    restore_mode();
    struct sigaction ours;
    sigaction(signal_number, &previous_actions[slot_of(signal_number)], &ours);
    // Pending while this handler runs, delivered as soon as it is unblocked.
    // An ending signal does not come back; SIGTSTP returns here once the
    // process is continued, and the SIGCONT handler has changed the mode again.
    raise(signal_number);
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, signal_number);
    sigprocmask(SIG_UNBLOCK, &self, nullptr);
    sigaction(signal_number, &ours, nullptr);
    errno = saved_errno;
}

void install_handlers() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    action.sa_mask = handled_set();
    sigdelset(&action.sa_mask, SIGCONT);
    for (std::size_t slot = 0; slot < std::size(handled_signals); ++slot) {
        sigaction(handled_signals[slot], nullptr, &previous_actions[slot]);
        // A signal ignored by whoever started us stays ignored.
        if (previous_actions[slot].sa_handler != SIG_IGN) {
            sigaction(handled_signals[slot], &action, nullptr);
        }
    }
}

void remove_handlers() {
    for (std::size_t slot = 0; slot < std::size(handled_signals); ++slot) {
        sigaction(handled_signals[slot], &previous_actions[slot], nullptr);
    }
}

termios mode_for(Typing typing, termios mode) {
    if (typing == Typing::hidden) {
        mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        mode.c_lflag |= ECHONL;
    } else {
        mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
        mode.c_cc[VMIN] = 1;
        mode.c_cc[VTIME] = 0;
    }
    return mode;
}

}  // namespace

void prepare_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // Opened on the lowest free number, which is fd itself.
            if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) {
                _exit(1);
            }
        }
    }
    signal(SIGPIPE, SIG_IGN);
    make_blocking(STDIN_FILENO);
}

// Clears the flag on the open file, which the programs sharing it see too;
// it is not put back, as a blocking descriptor is what a shell expects.
void make_blocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1 && (flags & O_NONBLOCK) != 0) {
        static_cast<void>(fcntl(fd, F_SETFL, flags & ~O_NONBLOCK));
    }
}

// Standard input is read through the C library alone, whose buffer the
// dialogue wipes itself.
void wipe_input() {}

TypingGuard::TypingGuard(Typing mode, int fd) {
    terminal = fd;
    if (tcgetattr(terminal, &saved_mode) == -1) {
        return;
    }
    changed_mode = mode_for(mode, saved_mode);
    // The rest of a key that sends several bytes must not reach the next
    // program that reads the terminal.
    restore_when = mode == Typing::single_key ? TCSAFLUSH : TCSANOW;
    active_ = true;
    const sigset_t handled = handled_set();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &handled, &old);
    install_handlers();
    change_mode();
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

TypingGuard::~TypingGuard() {
    if (!active_) {
        return;
    }
    const sigset_t handled = handled_set();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &handled, &old);
    restore_mode();
    remove_handlers();
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace pwprompt
