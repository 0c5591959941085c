// The console the dialogue runs on: its standard streams, and the terminal
// modes that keep a typed password off the screen.
#pragma once

namespace pwprompt {

// Opens the null device on any of the three standard descriptors that is
// closed, so no file opened later can take its number, and keeps a closed
// pipe on standard output from ending the process.
void prepare_standard_streams();

// True when standard input is a terminal or console a person types at.
bool input_is_terminal();

// Wipes what the program's own reader of a console holds of the typing, read
// and not yet taken included; for right after the typed word is judged.
// The reader exists only on Windows, where standard input on a console is
// read as UTF-16 and handed on as UTF-8.
void wipe_input();

enum class Typing {
    hidden,      // line input, nothing echoed but the line end
    single_key,  // each key delivered at once, unechoed; typed-ahead keys dropped
};

// While alive, the terminal or console behind the descriptor (standard
// input unless told otherwise) is in the given mode. Its previous mode comes
// back when the guard ends, when the process is ended by a signal or console
// event, and while it is stopped. Does nothing when the descriptor is not a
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
