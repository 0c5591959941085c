// A typed password, held in one buffer that never moves and is wiped on
// destruction, whichever way the scope is left.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include <sodium.h>

namespace pwprompt {

class Secret {
public:
    // Longest password kept; one byte more is read so that a longer
    // answer is recognised as such without ever being held whole.
    static constexpr std::size_t limit = 1024;
    static constexpr std::size_t read_width = limit + 1;

    Secret() { text_.reserve(read_width); }
    ~Secret() { wipe(); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    // For reading into. Callers keep it within read_width bytes, so the
    // reserved buffer is never reallocated and no copy is left behind.
    std::string& text() { return text_; }
    std::string_view view() const { return text_; }
    bool too_long() const { return text_.size() > limit; }

    void wipe() {
        text_.resize(text_.capacity());
        sodium_memzero(text_.data(), text_.size());
        text_.clear();
    }

private:
    std::string text_;
};

// What the C library buffers of standard input is a copy of the typed line.
// While alive, standard input reads through a buffer of ours, wiped when it
// ends. Must be made before anything reads standard input.
class WipedInputBuffer {
public:
    WipedInputBuffer() { std::setvbuf(stdin, storage_, _IOFBF, sizeof storage_); }
    ~WipedInputBuffer() { sodium_memzero(storage_, sizeof storage_); }
    WipedInputBuffer(const WipedInputBuffer&) = delete;
    WipedInputBuffer& operator=(const WipedInputBuffer&) = delete;

private:
    // Static: the C library still looks at the stream's buffer at exit.
    static inline char storage_[BUFSIZ];
};

}  // namespace pwprompt
