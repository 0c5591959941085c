#include "target.hpp"

#include <algorithm>
#include <cstdlib>

namespace test {

std::string Target::path(const std::filesystem::path& path) const {
    if (!windows) {
        return path.string();
    }
    // Wine shows the Unix root as drive Z:.
    std::string spelled = "Z:" + std::filesystem::absolute(path).string();
    std::replace(spelled.begin(), spelled.end(), '/', '\\');
    return spelled;
}

const Target& target() {
    static const Target chosen = [] {
        Target t;
        const char* program = std::getenv("PWPROMPT_TEST_PROGRAM");
        const char* runner = std::getenv("PWPROMPT_TEST_RUNNER");
        if (runner != nullptr && *runner != '\0') {
            t.argv.emplace_back(runner);
            t.windows = true;
        }
        t.argv.emplace_back(program != nullptr && *program != '\0' ? program : PWPROMPT_BIN);
        return t;
    }();
    return chosen;
}

}  // namespace test
