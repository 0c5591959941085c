#include "passwd_terminal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <sodium.h>

#include "descriptor_posix.hpp"
#include "failure.hpp"
#include "secret.hpp"
#include "standard_streams.hpp"

namespace pwprompt {

// The one descriptor serves for both ways.
std::unique_ptr<Terminal> Terminal::open() {
    Descriptor tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (tty) {
        const int fd = tty.get();
        return std::unique_ptr<Terminal>(new Terminal(fd, fd, std::move(tty)));
    }
    // No controlling terminal, yet standard input is one.
    return standard_input();
}

// Standard error leaves standard output to the result.
std::unique_ptr<Terminal> Terminal::standard_input() {
    if (!typed_on_standard_input()) {
        return nullptr;
    }
    return std::unique_ptr<Terminal>(new Terminal(STDIN_FILENO, STDERR_FILENO));
}

void Terminal::show(const char* text) {
    try {
        write_all(output_, text, "the terminal");
    } catch (const Failure&) {
        // A terminal that cannot be written to cannot be told so either; the
        // answer read next is judged all the same.
    }
}

// A byte at a time, straight from the terminal: no buffer but the secret's
// ever holds the typed line, and what follows the line stays unread.
bool Terminal::read_line(Secret& line) {
    char c = 0;
    bool any = false;
    for (;;) {
        const ssize_t n = read(input_, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            sodium_memzero(&c, sizeof c);
            fail_system("cannot read the password", error);
        }
        // CR too: a terminal whose mode could not be set may hand on Enter as it is.
        if (n == 0 || c == '\n' || c == '\r') {
            break;
        }
        any = true;
        if (line.text().size() < Secret::read_width) {
            line.text().push_back(c);
        }
    }
    const bool ended_line = c == '\n' || c == '\r';
    sodium_memzero(&c, sizeof c);
    return any || ended_line;
}

}  // namespace pwprompt
