#include "report.hpp"

#include <cstdio>

namespace pwprompt {

void report(const char* program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program, escaped(message).c_str());
}

void say(const std::string& line) {
    std::printf("%s\n", escaped(line).c_str());
}

// A terminal outlives the programs run on it.
void hold_lone_console() {}

}  // namespace pwprompt
