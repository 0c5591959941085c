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
        t.passwd_argv = t.argv;
        if (program != nullptr && *program != '\0') {
            const std::filesystem::path path(program);
            t.argv.emplace_back(path.string());
            t.passwd_argv.emplace_back((path.parent_path() / ("pwprompt-passwd" + path.extension().string())).string());
        } else {
            t.argv.emplace_back(PWPROMPT_BIN);
            t.passwd_argv.emplace_back(PWPROMPT_PASSWD_BIN);
        }
        return t;
    }();
    return chosen;
}

}  // namespace test
