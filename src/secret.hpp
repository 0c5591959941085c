// Memory that holds typed passwords: kept out of swap and core dumps while
// in use, and wiped by its one owner as soon as the password has served.
#pragma once

#include <cstddef>
#include <cstdio>
#include <istream>
#include <new>
#include <string>
#include <string_view>

#include <sodium.h>

namespace pwprompt {

// Allocates from libsodium's guarded memory: pages of their own, locked in
// memory where the system allows it (a refused lock, as under a small
// RLIMIT_MEMLOCK, leaves them merely unlocked), left out of core dumps, and
// wiped when freed.
template <class T>
struct LockedAllocator {
    using value_type = T;
    LockedAllocator() = default;
    template <class U>
    LockedAllocator(const LockedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        void* memory = sodium_init() < 0 ? nullptr : sodium_allocarray(n, sizeof(T));
        if (memory == nullptr) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, std::size_t) noexcept { sodium_free(memory); }

    friend bool operator==(const LockedAllocator&, const LockedAllocator&) { return true; }
    friend bool operator!=(const LockedAllocator&, const LockedAllocator&) { return false; }
};

using LockedString = std::basic_string<char, std::char_traits<char>, LockedAllocator<char>>;

// A typed password, held in one locked buffer that never moves, wiped on
// demand and on destruction, whichever way the scope is left. Fit for
// reading from any stream or descriptor.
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
    LockedString& text() { return text_; }
    std::string_view view() const { return {text_.data(), text_.size()}; }
    bool too_long() const { return text_.size() > limit; }

    // Also clears the stack below the caller: extracting the word and
    // hashing it ran there, and may have left pieces of it behind.
    void wipe() {
        text_.resize(text_.capacity());
        sodium_memzero(text_.data(), text_.size());
        text_.clear();
        sodium_stackzero(stack_used_by_reading_and_hashing);
    }

private:
    static constexpr std::size_t stack_used_by_reading_and_hashing = 64 * 1024;
    LockedString text_;
};

// Reads a word as operator>> on a string does, and is chosen over it for a
// LockedString. That extraction keeps a copy of the word in a buffer on the
// stack; here it lies below the caller's frame, where Secret::wipe reaches it.
std::istream& operator>>(std::istream& in, LockedString& word);

// One line from the stream buffer into the secret, without its line end, of
// which at most Secret::read_width bytes are kept. False at end of input
// before a line.
bool read_line(std::streambuf& input, Secret& line);

// What the C library buffers of standard input is a copy of the typed line,
// and of the rest of it read ahead. While alive, standard input reads
// through a locked buffer of ours, wiped when it ends or when told, together
// with what the console's own reader holds where there is one. Must be made
// before anything reads standard input; once wiped, standard input is not
// read again.
class WipedInputBuffer {
public:
    WipedInputBuffer() {
        std::setvbuf(stdin, storage_, _IOFBF, sizeof storage_);
        static_cast<void>(sodium_mlock(storage_, sizeof storage_));
    }
    // sodium_munlock wipes before it unlocks.
    ~WipedInputBuffer() { static_cast<void>(sodium_munlock(storage_, sizeof storage_)); }
    WipedInputBuffer(const WipedInputBuffer&) = delete;
    WipedInputBuffer& operator=(const WipedInputBuffer&) = delete;

    void wipe();

private:
    // Static: the C library still looks at the stream's buffer at exit.
    // Page-aligned, so that locking it takes no more pages than it fills.
    alignas(4096) static inline char storage_[BUFSIZ];
};

}  // namespace pwprompt
