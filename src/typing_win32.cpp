#include "typing.hpp"

#include <windows.h>

#include <io.h>

#include "handle_win32.hpp"

namespace pwprompt {
namespace {

// Read by the console control handler, which runs on a thread of its own.
HANDLE input = INVALID_HANDLE_VALUE;
DWORD saved_mode = 0;
volatile LONG mode_changed = 0;

void restore_mode() {
    if (InterlockedExchange(&mode_changed, 0) != 0) {
        SetConsoleMode(input, saved_mode);
    }
}

// Ctrl+C, Ctrl+Break and closing the window end the process: give the
// console its mode back first, then let the default handler end us.
BOOL WINAPI on_console_event(DWORD) {
    restore_mode();
    return FALSE;
}

// With echo off the console does not show Enter either; the line end goes
// to the console itself so standard output holds only the dialogue.
void end_console_line() {
    const Handle output(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    if (output.valid()) {
        DWORD written = 0;
        WriteConsoleW(output.get(), L"\r\n", 2, &written, nullptr);
    }
}

}  // namespace

TypingGuard::TypingGuard(Typing mode, int fd) {
    input = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (input == INVALID_HANDLE_VALUE || input == nullptr || !GetConsoleMode(input, &saved_mode)) {
        return;
    }
    DWORD changed = saved_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT);
    if (mode == Typing::single_key) {
        changed &= ~static_cast<DWORD>(ENABLE_LINE_INPUT);
        FlushConsoleInputBuffer(input);
    }
    SetConsoleCtrlHandler(on_console_event, TRUE);
    if (SetConsoleMode(input, changed)) {
        InterlockedExchange(&mode_changed, 1);
        active_ = true;
    } else {
        SetConsoleCtrlHandler(on_console_event, FALSE);
    }
}

TypingGuard::~TypingGuard() {
    if (!active_) {
        return;
    }
    restore_mode();
    SetConsoleCtrlHandler(on_console_event, FALSE);
    end_console_line();
}

}  // namespace pwprompt
