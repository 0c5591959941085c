// How a failure reaches the person: one exception type, whose what() is
// "<subject>: <why>", the subject most often a file. Everything that can
// fail where a person must hear of it throws through fail or fail_system;
// the programs' main functions report what() and end with status 1.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pwprompt {

class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An error as the platform's own calls report it: errno, or the value of
// GetLastError on Windows, whose DWORD this is.
#ifdef _WIN32
using SystemError = unsigned long;
#else
using SystemError = int;
#endif

// The system's own text for the error; on Windows in the user's language.
std::string system_text(SystemError error);

// A path as messages show it: its UTF-8 bytes, as std::string in C++17 and
// C++20 alike.
inline std::string utf8_of(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// What a failure is about. It only refers to the path or text it is made
// from, and turns it into text once the failure is thrown, so that nothing
// runs between the failing call and the reading of its error.
class Subject {
public:
    Subject(const std::filesystem::path& path) : path_(&path) {}
    Subject(const char* text) : text_(text) {}
    Subject(const std::string& text) : text_(text) {}

    std::string text() const { return path_ != nullptr ? utf8_of(*path_) : std::string(text_); }

private:
    const std::filesystem::path* path_ = nullptr;
    std::string_view text_;
};

[[noreturn]] inline void fail(const Subject& subject, const std::string& why) {
    throw Failure(subject.text() + ": " + why);
}

[[noreturn]] inline void fail_system(const Subject& subject, SystemError error) {
    fail(subject, system_text(error));
}

}  // namespace pwprompt
