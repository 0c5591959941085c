#include "passwd_terminal.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "console_streambuf_win32.hpp"
#include "handle_win32.hpp"
#include "secret.hpp"
#include "standard_streams.hpp"

namespace pwprompt {
namespace {

Descriptor open_console(const wchar_t* name, int flags) {
    Handle handle(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
    if (!handle.valid()) {
        return Descriptor();
    }
    // The runtime's descriptor owns the handle from here on.
    Descriptor fd(_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags));
    if (fd) {
        handle.release();
    }
    return fd;
}

}  // namespace

std::unique_ptr<Terminal> Terminal::open() {
    Descriptor input = open_console(L"CONIN$", _O_RDONLY | _O_TEXT);
    if (!input || !is_console(reinterpret_cast<HANDLE>(_get_osfhandle(input.get())))) {
        return nullptr;
    }
    Descriptor output = open_console(L"CONOUT$", _O_WRONLY | _O_BINARY);
    if (!output) {
        return nullptr;
    }
    const int in = input.get();
    const int out = output.get();
    return std::unique_ptr<Terminal>(new Terminal(in, out, std::move(input), std::move(output)));
}

// The prompts on standard error, as pwprompt's own go to standard output.
std::unique_ptr<Terminal> Terminal::standard_input() {
    if (!typed_on_standard_input()) {
        return nullptr;
    }
    return std::unique_ptr<Terminal>(new Terminal(_fileno(stdin), _fileno(stderr)));
}

void Terminal::show(const char* text) {
    _write(output_, text, static_cast<unsigned>(std::strlen(text)));
}

// In the console's own characters, as UTF-8, so the password is the same
// one that is typed on any other console or piped in. The console hands over
// one line per read; the reader, wiped when it goes, holds no more than it.
bool Terminal::read_line(Secret& line) {
    ConsoleInputBuffer console(reinterpret_cast<HANDLE>(_get_osfhandle(input_)));
    return pwprompt::read_line(console, line);
}

}  // namespace pwprompt
