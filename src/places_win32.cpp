#include "places.hpp"

#include <windows.h>

#include <cstdlib>
#include <vector>

#include "failure.hpp"
#include "handle_win32.hpp"

namespace pwprompt {

std::filesystem::path own_program() {
    std::vector<wchar_t> name(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) {
            fail_system("cannot find the program's own folder", GetLastError());
        }
        if (length < name.size()) {
            return std::filesystem::path(name.data());
        }
        name.resize(name.size() * 2);
    }
}

std::filesystem::path own_tree() { return own_program().parent_path().parent_path(); }

std::optional<std::filesystem::path> path_from_environment(const char* name) {
    const std::wstring wide(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = _wgetenv(wide.c_str());
    if (value == nullptr || *value == L'\0') {
        return std::nullopt;
    }
    // Shown in messages as Windows spells paths, whichever slash was set.
    return std::filesystem::path(value).make_preferred();
}

// The Windows command interpreter has a pause of its own, which takes a key
// typed ahead (a second Enter) at once; such keys are dropped first, as the
// pause helper elsewhere drops them, so that the result stays readable.
void prepare_pause() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (is_console(input)) {
        FlushConsoleInputBuffer(input);
    }
}

}  // namespace pwprompt
