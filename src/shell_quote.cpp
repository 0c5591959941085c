#include "shell_quote.hpp"

#include "failure.hpp"

namespace pwprompt {

namespace {

bool plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._-+,:@%").find(c) != std::string_view::npos;
}

}  // namespace

std::string shell_quoted(const std::string& text) {
    bool as_is = !text.empty();
    for (const char c : text) {
        as_is = as_is && plain(c);
    }
    if (as_is) {
        return text;
    }
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string shell_quoted(const std::filesystem::path& path) { return shell_quoted(utf8_of(path)); }

}  // namespace pwprompt
