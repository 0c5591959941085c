/*
 * Settles once, from the environment or the built-in paths, which commands the tests start, and
 * reads the pointer size from the chosen executable's header. Setting a runner is also what marks
 * the target as Windows, and that in turn decides how paths are spelled.
 */
#include "target.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace test {

std::string Target::path(const std::filesystem::path& path) const {
    if (!windows) {
        return path.string();
    }
    // Wine shows the Unix root as drive Z:.
    std::string spelled = "Z:" + std::filesystem::absolute(path).string();
    // With the path made absolute first, /tmp/a ends as Z:\tmp\a.
    std::replace(spelled.begin(), spelled.end(), '/', '\\');
    return spelled;
}

namespace {

// ELF's class byte, or the magic of PE's optional header.
unsigned pointer_bytes_of(const std::filesystem::path& program) {
    std::ifstream in(program, std::ios::binary);
    // A read past the end sets the stream's fail state, which later seeks do not clear, so one
    // check of the stream after the last read covers them all.
    const auto byte_at = [&in](std::streamoff at) {
        in.seekg(at);
        return static_cast<std::uint32_t>(static_cast<unsigned char>(in.get()));
    };
    if (byte_at(0) == 0x7f && byte_at(1) == 'E' && byte_at(2) == 'L' && byte_at(3) == 'F') {
        return byte_at(4) == 2 ? 8 : 4;
    }
    if (byte_at(0) == 'M' && byte_at(1) == 'Z') {
        const std::uint32_t pe = byte_at(0x3c) | byte_at(0x3d) << 8 | byte_at(0x3e) << 16 | byte_at(0x3f) << 24;
        // The optional header follows a 4-byte signature and a 20-byte file header, hence 24.
        const std::uint32_t magic = byte_at(pe + 24) | byte_at(pe + 25) << 8;
        if (in && (magic == 0x10b || magic == 0x20b)) {
            return magic == 0x20b ? 8 : 4;
        }
    }
    throw std::runtime_error("neither an ELF nor a PE executable: " + program.string());
}

}  // namespace

const Target& target() {
    static const Target chosen = [] {
        Target t;
        const char* program = std::getenv("PWPROMPT_TEST_PROGRAM");
        const char* runner = std::getenv("PWPROMPT_TEST_RUNNER");
        if (runner != nullptr && *runner != '\0') {
            t.argv.emplace_back(runner);
            t.windows = true;
        }
        // Copied while it holds at most the runner, so both commands start alike.
        t.passwd_argv = t.argv;
        if (program != nullptr && *program != '\0') {
            const std::filesystem::path path(program);
            t.argv.emplace_back(path.string());
            // Keeps the extension: /b/pwprompt.exe gives /b/pwprompt-passwd.exe.
            t.passwd_argv.emplace_back((path.parent_path() / ("pwprompt-passwd" + path.extension().string())).string());
        } else {
            t.argv.emplace_back(PWPROMPT_BIN);
            t.passwd_argv.emplace_back(PWPROMPT_PASSWD_BIN);
        }
        // The last element is the program, even behind a runner.
        t.pointer_bytes = pointer_bytes_of(t.argv.back());
        return t;
    }();
    return chosen;
}

}  // namespace test
