// pause: waits for one key press, for programs that hand "pause" to the
// command interpreter. On a terminal any single key will do, unechoed and
// without Enter; otherwise one byte of standard input, or its end.

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "descriptor_posix.hpp"
#include "typing.hpp"

int main() {
    pwprompt::make_blocking(STDIN_FILENO);
    {
        // Set before the text appears, so keys typed earlier are dropped
        // and none can be echoed.
        pwprompt::TypingGuard key(pwprompt::Typing::single_key);
        std::fputs("Press any key to continue . . . ", stdout);
        std::fflush(stdout);
        char byte = 0;
        while (read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
        }
    }
    std::fputs("\n", stdout);
    return 0;
}
