// The console the dialogue runs on: its standard streams, and the terminal
// modes that keep a typed password off the screen.
#pragma once

namespace pwprompt {

// Opens the null device on any of the three standard descriptors that is
// closed, so no file opened later can take its number, keeps a closed
// pipe on standard output from ending the process, and makes reading
// standard input wait for input even when an earlier program left it
// non-blocking. Throws Failure when the null device cannot be opened, before
// anything else is done: the caller ends with status 1, and its report goes
// nowhere when standard error is the descriptor left closed.
void prepare_standard_streams();

// Whether a person at a terminal or console, rather than a script, gives
// standard input.
bool typed_on_standard_input();

// Wipes what the program's own reader of a console holds of the typing, read
// and not yet taken included; WipedInputBuffer calls it with its own wipe.
// Such a reader exists only where standard input on a console is read as
// UTF-16 and handed on as UTF-8, on Windows; elsewhere there is nothing to
// wipe.
void wipe_input();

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
