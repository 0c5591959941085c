// The terminal a person answers on, which standard input need not be: a
// password piped in by accident must not be taken while the typing shows.
#pragma once

#include <memory>
#include <utility>

#include "descriptor.hpp"

namespace pwprompt {

class Secret;

class Terminal {
public:
    // The controlling terminal when it can be opened, else standard input
    // when that is a terminal; on Windows, the console. Nothing when no
    // person can be asked.
    static std::unique_ptr<Terminal> open();
    // Standard input when a person types on it, the prompts going to
    // standard error; nothing when it is no terminal or console.
    static std::unique_ptr<Terminal> standard_input();

    void show(const char* text);
    // One line as typed, without its line end, of which at most
    // Secret::read_width bytes are kept. False at end of input before a
    // line. Throws Failure "cannot read the password: <why>" when the
    // terminal cannot be read: a line cut short is no password.
    bool read_line(Secret& line);
    // The descriptor to hand to TypingGuard.
    int input() const { return input_; }

private:
    Terminal(int input, int output, Descriptor opened_input = Descriptor(), Descriptor opened_output = Descriptor())
        : opened_input_(std::move(opened_input)), opened_output_(std::move(opened_output)), input_(input),
          output_(output) {}

    // What open() opened, closed with the terminal; the standard streams
    // are not ours to close.
    Descriptor opened_input_;
    Descriptor opened_output_;
    int input_;
    int output_;
};

}  // namespace pwprompt
