// Handles as the Windows build holds them, and consoles told from other
// files.
#pragma once

#include <windows.h>

#include "owned.hpp"

namespace pwprompt {

struct HandleTraits {
    using Value = HANDLE;
    static HANDLE none() noexcept { return INVALID_HANDLE_VALUE; }
    // Some calls fail with INVALID_HANDLE_VALUE, others with nullptr.
    static bool holds(HANDLE handle) noexcept { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
    static void close(HANDLE handle) noexcept { CloseHandle(handle); }
};

using Handle = Owned<HandleTraits>;

// The null device counts as a character device for the C runtime's isatty;
// only a console has a console mode.
inline bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

}  // namespace pwprompt
