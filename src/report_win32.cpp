#include "report.hpp"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "handle_win32.hpp"
#include "text_win32.hpp"

namespace pwprompt {
namespace {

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
    write_line(STD_ERROR_HANDLE, stderr, std::string(program) + ": " + escaped(message));
}

void say(const std::string& line) {
    write_line(STD_OUTPUT_HANDLE, stdout, escaped(line));
}

// Started from a command interpreter, the interpreter shares the console;
// a console with no other process on it closes with the program.
void hold_lone_console() {
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) == 1) {
        std::fflush(stdout);
        // A key typed ahead, such as a second Enter, would end the wait
        // before the line could be read.
        FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
        static_cast<void>(std::system("pause"));
    }
}

}  // namespace pwprompt
