// Where the program's own files are: its installed tree, found from the
// running executable, and paths named by the environment.
#pragma once

#include <filesystem>
#include <optional>

namespace pwprompt {

// The folder above the one that holds the running executable. Throws
// Failure when it cannot be found.
std::filesystem::path own_tree();

// The value of an environment variable as a path; nothing when it is
// unset or empty.
std::optional<std::filesystem::path> path_from_environment(const char* name);

// Makes the program's own helper commands the first ones the command
// interpreter finds; where the interpreter brings its own pause, drops the
// keys typed ahead on a console instead. Never fails.
void put_helpers_first();

}  // namespace pwprompt
