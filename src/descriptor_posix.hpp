// Descriptors as the POSIX build holds them: each one closed by its one
// owner, whichever way the scope is left.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "failure.hpp"

namespace pwprompt {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        reset(other.release());
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) noexcept;
    // For a file just written: an error from close can be the write's own.
    // Throws "<shown>: <why>".
    void close_checked(const Subject& shown);

private:
    int fd_;
};

// Up to limit + 1 bytes, so that a caller sees when there are more than
// limit. Throws "<shown>: <why>".
std::string read_up_to(int fd, const Subject& shown, std::size_t limit);

// Writes the whole text, through interruptions and short writes. Throws
// "<shown>: <why>".
void write_all(int fd, std::string_view text, const Subject& shown);

// Makes reads from the descriptor wait for input even when an earlier
// program left it non-blocking, which would otherwise end the reading at
// once. Never fails.
void make_blocking(int fd);

}  // namespace pwprompt
