// The terminal modes that keep a typed password off the screen, or take
// one key at a time.
#pragma once

namespace pwprompt {

enum class Typing {
    hidden,      // line input, nothing echoed but the line end
    single_key,  // each key delivered at once, unechoed; typed-ahead keys dropped
};

// While alive, the terminal or console behind the descriptor (standard
// input unless told otherwise) is in the given mode. Its previous mode comes
// back when the guard ends, when the process is ended by a signal or console
// event, and while it is stopped. Any terminal whose mode can be read is
// changed, the controlling one or not, but one in use by another job only
// once it is ours (after fg). Does nothing when the descriptor is not a
// terminal. One guard at a time.
class TypingGuard {
public:
    explicit TypingGuard(Typing mode, int fd = 0);
    ~TypingGuard();
    TypingGuard(const TypingGuard&) = delete;
    TypingGuard& operator=(const TypingGuard&) = delete;

private:
    bool active_ = false;
};

}  // namespace pwprompt
