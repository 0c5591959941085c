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

void write_line(DWORD which, std::FILE* stream, const std::string& line) {
    const HANDLE handle = GetStdHandle(which);
    if (!is_console(handle)) {
        // Text mode: the line end is CR LF, as for every other line.
        std::fprintf(stream, "%s\n", line.c_str());
        return;
    }
    std::fflush(stream);
    const std::wstring wide = wide_from_utf8(line) + L"\r\n";
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

}  // namespace

void report(const char* program, const std::string& message) {
    write_line(STD_ERROR_HANDLE, stderr, std::string(program) + ": " + message);
}

void say(const std::string& line) {
    write_line(STD_OUTPUT_HANDLE, stdout, line);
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
