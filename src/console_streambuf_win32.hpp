// Console typing as UTF-8 bytes, for the streams that read a Windows console.
// The C runtime would read the console in its code page, where a character
// outside it arrives as '?' and two different passwords read alike; the
// console's own UTF-16 holds every character, and UTF-8 is what pipes, files
// and the other platforms hand over.
#pragma once

#include <windows.h>

#include <cstddef>
#include <streambuf>

namespace pwprompt {

// Reads lines from a console input handle with ReadConsoleW and delivers
// them as UTF-8, each CR LF as LF, in the console's own line and echo modes.
// Surrogate pairs are joined into one character; half a pair alone comes
// out as bytes that no valid UTF-8 holds. A failed read throws
// Failure: a word cut short there could match a shorter
// password. Ctrl+Z ends the input, as it does in the C runtime's text mode.
//
// Both buffers are locked in memory and wiped before each read, by wipe(),
// and on destruction.
class ConsoleInputBuffer : public std::streambuf {
public:
    explicit ConsoleInputBuffer(HANDLE console);
    ~ConsoleInputBuffer() override;
    ConsoleInputBuffer(const ConsoleInputBuffer&) = delete;
    ConsoleInputBuffer& operator=(const ConsoleInputBuffer&) = delete;

    // Drops and wipes what was read and not yet taken.
    void wipe();

protected:
    int_type underflow() override;

private:
    // Reads at most `most` units to wide_ + at; returns the end of what is
    // there, 0 at end of input.
    std::size_t read(std::size_t at, std::size_t most);
    // Converts wide_[0, count) to bytes_; returns the number of bytes.
    std::size_t convert(std::size_t count);

    // The classic console host keeps a line buffer the size of the
    // caller's and drops keys near its end: one read holds the longest
    // password (1024 bytes, so at most 1024 units) and its CR LF.
    static constexpr std::size_t wide_size = 1028;
    // Three bytes per UTF-16 unit at most: a pair of units makes four.
    static constexpr std::size_t bytes_size = 3 * wide_size;

    HANDLE console_;
    bool ended_ = false;
    wchar_t wide_[wide_size];
    char bytes_[bytes_size];
};

}  // namespace pwprompt
