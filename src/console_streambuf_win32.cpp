#include "console_streambuf_win32.hpp"

#include <sodium.h>

#include <cstdio>

#include "failure.hpp"

namespace pwprompt {
namespace {

using traits = std::char_traits<char>;

constexpr wchar_t ctrl_z = 0x1a;

bool is_high_surrogate(wchar_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool is_low_surrogate(wchar_t unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

char* put_utf8(char32_t code, char* out) {
    if (code < 0x80) {
        *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *out++ = static_cast<char>(0xc0 | (code >> 6));
        *out++ = static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        *out++ = static_cast<char>(0xe0 | (code >> 12));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        *out++ = static_cast<char>(0x80 | (code & 0x3f));
    } else {
        *out++ = static_cast<char>(0xf0 | (code >> 18));
        *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        *out++ = static_cast<char>(0x80 | (code & 0x3f));
    }
    return out;
}

// Half a pair, as Backspace leaves of a character beyond the first plane, in
// the three bytes UTF-8 would give it if it were a character: no valid UTF-8
// holds them, and pwprompt-passwd sets only valid UTF-8, so the word is
// judged and fails. Replacing it, with '?' or U+FFFD alike, would let every
// such typing match one password.
char* put_half_pair(wchar_t unit, char* out) { return put_utf8(static_cast<char32_t>(unit), out); }

}  // namespace

ConsoleInputBuffer::ConsoleInputBuffer(HANDLE console) : console_(console) {
    // Locking can fail under a small working-set quota; the wipes still hold.
    sodium_mlock(wide_, sizeof wide_);
    sodium_mlock(bytes_, sizeof bytes_);
    wipe();
}

ConsoleInputBuffer::~ConsoleInputBuffer() {
    wipe();
    sodium_munlock(wide_, sizeof wide_);
    sodium_munlock(bytes_, sizeof bytes_);
}

void ConsoleInputBuffer::wipe() {
    sodium_memzero(wide_, sizeof wide_);
    sodium_memzero(bytes_, sizeof bytes_);
    setg(bytes_, bytes_, bytes_);
}

ConsoleInputBuffer::int_type ConsoleInputBuffer::underflow() {
    if (gptr() < egptr()) {
        return traits::to_int_type(*gptr());
    }
    wipe();
    // A prompt still in the C library's buffer must be on the screen
    // before anyone is expected to type, as when the runtime reads stdin.
    std::fflush(stdout);
    while (!ended_) {
        const std::size_t count = read(0, wide_size - 1);
        if (count == 0) {
            ended_ = true;
            break;
        }
        const std::size_t made = convert(count);
        if (made > 0) {
            setg(bytes_, bytes_, bytes_ + made);
            return traits::to_int_type(bytes_[0]);
        }
    }
    return traits::eof();
}

// A line is read whole before ReadConsoleW returns any of it, so the unit
// completing a pair or a CR LF cut off by the buffer's end is there at once.
std::size_t ConsoleInputBuffer::read(std::size_t at, std::size_t most) {
    DWORD count = 0;
    while (!ReadConsoleW(console_, wide_ + at, static_cast<DWORD>(most), &count, nullptr)) {
        // Ctrl+C: the console's handlers decide whether the process ends.
        if (GetLastError() != ERROR_OPERATION_ABORTED) {
            fail_system("standard input", GetLastError());
        }
    }
    std::size_t end = at + count;
    if (count > 0 && at == 0 && (is_high_surrogate(wide_[end - 1]) || wide_[end - 1] == L'\r')) {
        end = read(end, 1);
    }
    return end;
}

std::size_t ConsoleInputBuffer::convert(std::size_t count) {
    char* out = bytes_;
    for (std::size_t i = 0; i < count; ++i) {
        const wchar_t unit = wide_[i];
        const bool has_next = i + 1 < count;
        if (unit == ctrl_z) {
            ended_ = true;
            break;
        }
        if (is_high_surrogate(unit)) {
            if (!has_next || !is_low_surrogate(wide_[i + 1])) {
                out = put_half_pair(unit, out);
                continue;
            }
            const char32_t code = 0x10000 + ((static_cast<char32_t>(unit) - 0xd800) << 10) +
                                  (static_cast<char32_t>(wide_[i + 1]) - 0xdc00);
            out = put_utf8(code, out);
            ++i;
        } else if (is_low_surrogate(unit)) {
            out = put_half_pair(unit, out);
        } else if (!(unit == L'\r' && has_next && wide_[i + 1] == L'\n')) {
            out = put_utf8(unit, out);
        }
    }
    return static_cast<std::size_t>(out - bytes_);
}

}  // namespace pwprompt
