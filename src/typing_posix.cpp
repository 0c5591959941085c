#include "typing.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace pwprompt {
namespace {

// Each of these ends the process unless it is caught: the terminal is
// restored first, then the process ends by the same signal. SIGKILL and
// SIGSTOP cannot be caught. The real-time signals, whose numbers are known
// only at run time, are handled too.
constexpr int ending_signals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,
    SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// On these the terminal is restored and the process stops; once continued,
// the SIGCONT handler changes the mode again.
constexpr int stopping_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Written only while the handlers are not installed, or with the handled
// signals blocked; read by the handlers. Every handler runs with all the
// handled signals blocked, so none interrupts another: once an ending
// signal is being handled, no SIGCONT can change the mode again.
int terminal = STDIN_FILENO;
termios saved_mode{};
termios changed_mode{};
int restore_when = TCSANOW;
struct sigaction previous_actions[NSIG];
bool installed[NSIG];
sigset_t handled;
volatile sig_atomic_t mode_changed = 0;

template <typename Visit>
void for_each_handled(Visit visit) {
    for (int signal_number : ending_signals) {
        visit(signal_number);
    }
#ifdef SIGRTMIN
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        visit(signal_number);
    }
#endif
    for (int signal_number : stopping_signals) {
        visit(signal_number);
    }
    visit(SIGCONT);
}

sigset_t handled_set() {
    sigset_t set;
    sigemptyset(&set);
    for_each_handled([&](int signal_number) { sigaddset(&set, signal_number); });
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

// Whether the terminal is still as we set it, in all that we change.
bool still_changed() {
    constexpr tcflag_t input_flags = ICRNL | IGNCR | INLCR;
    constexpr tcflag_t local_flags = ICANON | ECHO | ECHONL;
    termios now{};
    if (tcgetattr(terminal, &now) == -1) {
        return true;
    }
    const bool same_flags = (now.c_iflag & input_flags) == (changed_mode.c_iflag & input_flags) &&
                            (now.c_lflag & local_flags) == (changed_mode.c_lflag & local_flags);
    const bool line_input = (now.c_lflag & ICANON) != 0;
    return same_flags && (line_input || (now.c_cc[VMIN] == changed_mode.c_cc[VMIN] &&
                                         now.c_cc[VTIME] == changed_mode.c_cc[VTIME]));
}

void unblock(int signal_number) {
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, signal_number);
    sigprocmask(SIG_UNBLOCK, &self, nullptr);
}

// Async-signal-safe calls only, in all three handlers.

// C linkage, as sigaction expects; static, as a name with C linkage keeps
// external linkage even in an unnamed namespace.
extern "C" {

// A fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL) raised by the code itself ends
// here too: with the default action back and the signal unblocked, the
// pending one ends the process before the faulting instruction can run again.
static void on_ending_signal(int signal_number) {
    restore_mode();
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);
    unblock(signal_number);
}

static void on_stopping_signal(int signal_number) {
    const int saved_errno = errno;
    restore_mode();
    struct sigaction ours;
    sigaction(signal_number, &previous_actions[signal_number], &ours);
    // Pending while this handler runs, delivered as soon as it is unblocked;
    // the process stops there and goes on from there once continued.
    raise(signal_number);
    unblock(signal_number);
    sigaction(signal_number, &ours, nullptr);
    errno = saved_errno;
}

// A SIGCONT that ends no stop finds the mode as we left it and changes
// nothing, so that nothing typed so far is flushed. One that ends a stop
// (after which our stop handler, or the shell, put the mode back), or one
// that brings us to the foreground at last, changes it.
static void on_continue(int) {
    const int saved_errno = errno;
    if (mode_changed == 0 || !still_changed()) {
        change_mode();
    }
    errno = saved_errno;
}

}  // extern "C"

void install_handlers() {
    handled = handled_set();
    for_each_handled([](int signal_number) {
        struct sigaction action {};
        action.sa_handler = signal_number == SIGCONT ? on_continue
                            : std::find(std::begin(stopping_signals), std::end(stopping_signals), signal_number) !=
                                      std::end(stopping_signals)
                                ? on_stopping_signal
                                : on_ending_signal;
        action.sa_flags = SA_RESTART;
        action.sa_mask = handled;
        installed[signal_number] = false;
        // A signal ignored by whoever started us stays ignored.
        if (sigaction(signal_number, nullptr, &previous_actions[signal_number]) == 0 &&
            previous_actions[signal_number].sa_handler != SIG_IGN) {
            installed[signal_number] = sigaction(signal_number, &action, nullptr) == 0;
        }
    });
}

void remove_handlers() {
    for_each_handled([](int signal_number) {
        if (installed[signal_number]) {
            sigaction(signal_number, &previous_actions[signal_number], nullptr);
        }
    });
}

// Line input whatever the terminal was in, so that the program waits for
// the whole line, with CR from the Enter key of a raw terminal read as its
// end.
termios mode_for(Typing typing, termios mode) {
    if (typing == Typing::hidden) {
        mode.c_lflag |= ICANON | ECHONL;
        mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        mode.c_iflag |= ICRNL;
        mode.c_iflag &= ~static_cast<tcflag_t>(IGNCR | INLCR);
    } else {
        mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
        mode.c_cc[VMIN] = 1;
        mode.c_cc[VTIME] = 0;
    }
    return mode;
}

}  // namespace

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
    const sigset_t all_handled = handled_set();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &all_handled, &old);
    install_handlers();
    change_mode();
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

TypingGuard::~TypingGuard() {
    if (!active_) {
        return;
    }
    sigset_t old;
    sigprocmask(SIG_BLOCK, &handled, &old);
    restore_mode();
    remove_handlers();
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace pwprompt
