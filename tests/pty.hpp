// A program run on a pseudo-terminal of its own, read and typed at as a
// person at a terminal would.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "process.hpp"

namespace test {

// How the program's side of the terminal is handed over.
struct Handover {
    // In a session of its own either way; without, the terminal is only its
    // standard streams, as when a program passes on a terminal it opened.
    bool controlling = true;
    // Left non-blocking, as an earlier program may leave it.
    bool nonblocking = false;
    // Standard input is a pipe that carries the command's input and is then
    // closed, while the terminal is still the controlling one.
    bool input_from_pipe = false;
    // Changes the terminal's mode before the program starts, as an earlier
    // program may have left it; nothing when null.
    void (*start_mode)(termios&) = nullptr;
    // A job of its own in the background, with SIGTTIN ignored, so that
    // reading the terminal fails (EIO); the session leader waits for it and
    // ends with its exit status, or 128 and the signal.
    bool background = false;
};

class Pty {
public:
    explicit Pty(const Command& command, Handover handover = {});
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    void type(const std::string& keys);
    // Reads until the screen holds text after what had been read before;
    // fails the test on a timeout.
    void read_until(const std::string& wanted);
    // Reads until the program and everything it started has let go of the
    // terminal; fails the test on a timeout.
    void read_to_end();
    // Polls the terminal's mode until it fits, so keys are typed only once
    // the program is ready for them.
    bool wait_for_mode(const std::function<bool(const termios&)>& fits);
    termios mode() const;
    // As another program on the terminal changes it.
    void set_mode(const termios& mode);
    // The raw wait status.
    int wait();

    const termios& mode_at_start() const { return start_; }
    // All that the terminal received.
    const std::string& screen() const { return screen_; }
    // The same as plain text: control sequences dropped, cursor moves to the
    // right as blanks, as a console that draws each character (Wine's) sends.
    std::string text() const;
    pid_t pid() const { return pid_; }

private:
    bool read_some(std::chrono::steady_clock::time_point deadline);

    int master_ = -1;
    pid_t pid_ = -1;
    termios start_{};
    std::string screen_;
    std::size_t seen_ = 0;
    bool timed_out_ = false;
};

bool same_mode(const termios& a, const termios& b);
inline bool echo_off(const termios& mode) { return (mode.c_lflag & ECHO) == 0; }
inline bool echo_on(const termios& mode) { return (mode.c_lflag & ECHO) != 0; }
inline bool single_keys(const termios& mode) { return (mode.c_lflag & ICANON) == 0; }
// Stricter, for terminals that start in a mode of their own: the whole line
// waited for and hidden, or each key taken alone, at once and unechoed.
inline bool hidden_lines(const termios& mode) {
    return (mode.c_lflag & (ICANON | ECHO)) == ICANON && (mode.c_iflag & (ICRNL | IGNCR)) == ICRNL;
}
inline bool single_keys_at_once(const termios& mode) {
    return (mode.c_lflag & (ICANON | ECHO)) == 0 && mode.c_cc[VMIN] == 1 && mode.c_cc[VTIME] == 0;
}

}  // namespace test
