// Where the program's own files are: its installed tree, found from the
// running executable, and paths named by the environment.
#pragma once

#include <filesystem>
#include <optional>

namespace pwprompt {

// The running executable. Throws Failure when it cannot be found.
std::filesystem::path own_program();

// The folder above the one that holds the running executable. Throws
// Failure when it cannot be found.
std::filesystem::path own_tree();

// The value of an environment variable as a path; nothing when it is
// unset or empty.
std::optional<std::filesystem::path> path_from_environment(const char* name);

// Readies the pause that ends a run: the program's own helper commands
// become the first ones the command interpreter finds; where the
// interpreter brings its own pause, the keys typed ahead on a console are
// dropped instead. Never fails.
void prepare_pause();

}  // namespace pwprompt
