// The terminal a person answers on, which standard input need not be: a
// password piped in by accident must not be taken while the typing shows.
#pragma once

#include <memory>

namespace pwprompt {

class Secret;

class Terminal {
public:
    // The controlling terminal when it can be opened, else standard input
    // when that is a terminal; on Windows, the console. Nothing when no
    // person can be asked.
    static std::unique_ptr<Terminal> open();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void show(const char* text);
    // One line as typed, without its line end, of which at most
    // Secret::read_width bytes are kept. False at end of input before a line.
    bool read_line(Secret& line);
    // The descriptor to hand to TypingGuard.
    int input() const { return input_; }

private:
    Terminal(int input, int output, bool owned) : input_(input), output_(output), owned_(owned) {}

    int input_;
    int output_;
    bool owned_;
};

}  // namespace pwprompt
