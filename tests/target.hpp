// The pwprompt build under test: the native one by default, or another one
// named by the environment, such as the Windows build run through a runner:
//   PWPROMPT_TEST_PROGRAM=/path/to/pwprompt.exe PWPROMPT_TEST_RUNNER=wine
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test {

struct Target {
    std::vector<std::string> argv;  // the runner, if any, then the program
    std::vector<std::string> passwd_argv;  // the same for pwprompt-passwd beside it
    bool windows = false;
    // Of the program under test, from its executable's header: the limits
    // it keeps depend on the address space it has.
    unsigned pointer_bytes = sizeof(void*);

    std::string line_end() const { return windows ? "\r\n" : "\n"; }
    // A path as the program under test spells it.
    std::string path(const std::filesystem::path& path) const;
};

const Target& target();

}  // namespace test
