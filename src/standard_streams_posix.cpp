#include "standard_streams.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "descriptor_posix.hpp"
#include "failure.hpp"

namespace pwprompt {

void prepare_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // Opened on the lowest free number, which is fd itself, and
            // kept open for the rest of the run.
            const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (opened < 0) {
                fail_system("/dev/null", errno);
            }
        }
    }
    signal(SIGPIPE, SIG_IGN);
    make_blocking(STDIN_FILENO);
}

bool typed_on_standard_input() { return isatty(STDIN_FILENO) == 1; }

// Standard input is read through the C library alone, whose buffer the
// dialogue wipes itself.
void wipe_input() {}

}  // namespace pwprompt
