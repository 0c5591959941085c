// Reading an open file on Windows.
#pragma once

#include <windows.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace pwprompt {

// Up to limit bytes from where the handle stands. Throws Failure
// "<shown>: <why>".
std::string read_up_to(HANDLE file, const std::filesystem::path& shown, std::size_t limit);

}  // namespace pwprompt
