#include "report.hpp"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pwprompt {
namespace {

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

std::wstring wide_from_utf8(const std::string& text) {
    const int size = static_cast<int>(text.size());
    std::wstring wide(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), static_cast<int>(wide.size()));
    return wide;
}

}  // namespace

void report(const char* program, const std::string& message) {
    const std::string line = std::string(program) + ": " + message;
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (!is_console(error)) {
        // Text mode: the line end is CR LF, as for every other line.
        std::fprintf(stderr, "%s\n", line.c_str());
        return;
    }
    const std::wstring wide = wide_from_utf8(line) + L"\r\n";
    DWORD written = 0;
    WriteConsoleW(error, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

// Started from a command interpreter, the interpreter shares the console;
// a console with no other process on it closes with the program.
void hold_lone_console() {
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) == 1) {
        std::fflush(stdout);
        static_cast<void>(std::system("pause"));
    }
}

}  // namespace pwprompt
