#include "standard_streams.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>

#include "console_streambuf_win32.hpp"
#include "descriptor.hpp"
#include "handle_win32.hpp"

namespace pwprompt {
namespace {

// Standard input's reader while it is a console. Gives std::cin its own
// buffer back before it goes, at exit.
class ConsoleInput {
public:
    explicit ConsoleInput(HANDLE console) : buffer_(console), previous_(std::cin.rdbuf(&buffer_)) {
        // A failed read then ends the program through its error path,
        // instead of leaving a word cut short to be judged.
        std::cin.exceptions(std::ios::badbit);
    }
    ~ConsoleInput() {
        std::cin.exceptions(std::ios::goodbit);
        std::cin.rdbuf(previous_);
    }
    ConsoleInput(const ConsoleInput&) = delete;
    ConsoleInput& operator=(const ConsoleInput&) = delete;
    void wipe() { buffer_.wipe(); }

private:
    ConsoleInputBuffer buffer_;
    std::streambuf* previous_;
};

ConsoleInput* console_input = nullptr;

}  // namespace

void DescriptorTraits::close(int fd) noexcept { _close(fd); }

// Text mode whatever the runtime's default: a line piped in with CR LF
// reads with a plain line end, as on the console. Pipes and files are read
// byte for byte; a console, in its own characters.
void prepare_standard_streams() {
    _setmode(_fileno(stdin), _O_TEXT);
    if (typed_on_standard_input() && console_input == nullptr) {
        static ConsoleInput reader(GetStdHandle(STD_INPUT_HANDLE));
        console_input = &reader;
    }
}

bool typed_on_standard_input() { return is_console(GetStdHandle(STD_INPUT_HANDLE)); }

void wipe_input() {
    if (console_input != nullptr) {
        console_input->wipe();
    }
}

}  // namespace pwprompt
