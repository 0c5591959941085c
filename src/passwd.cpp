// pwprompt-passwd: sets the password that pwprompt asks for, by storing its
// Argon2id hash in pwprompt's setting.

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string_view>

#include <sodium.h>

#include "console.hpp"
#include "report.hpp"
#include "secret.hpp"
#include "setting.hpp"

namespace {

constexpr const char* usage =
    "usage: pwprompt-passwd\n"
    "Sets the password that pwprompt asks for. On a terminal it asks twice,\n"
    "with the typing hidden; otherwise it takes the first line of standard input.\n"
    "The setting is $PWPROMPT_HASH_FILE when set, else etc/pwprompt/password.hash\n"
    "in the program's own tree.\n";

// Thrown, not exited, so every secret is wiped and the terminal restored
// on the way out.
[[noreturn]] void refuse(const char* why) {
    throw std::runtime_error(why);
}

// One line of standard input, without its line end, of which at most
// Secret::read_width bytes are kept. False at end of input before a line.
bool read_line(pwprompt::Secret& line) {
    using traits = std::char_traits<char>;
    std::streambuf& input = *std::cin.rdbuf();
    traits::int_type c = input.sbumpc();
    if (traits::eq_int_type(c, traits::eof())) {
        return false;
    }
    for (; !traits::eq_int_type(c, traits::eof()) && c != '\n'; c = input.sbumpc()) {
        if (line.text().size() < pwprompt::Secret::read_width) {
            line.text().push_back(traits::to_char_type(c));
        }
    }
    return true;
}

void ask(const char* prompt, pwprompt::Secret& answer) {
    const pwprompt::TypingGuard hidden(pwprompt::Typing::hidden);
    std::fputs(prompt, stderr);
    if (!read_line(answer)) {
        std::fputs("\n", stderr);
        refuse("no password given: end of input");
    }
}

void check(const pwprompt::Secret& password) {
    const std::string_view text = password.view();
    if (text.empty()) {
        refuse("the password is empty");
    }
    if (password.too_long()) {
        refuse("the password is longer than 1024 bytes");
    }
    // pwprompt reads one word; a password with white space could never match.
    if (text.find_first_of(" \t\n\v\f\r") != std::string_view::npos) {
        refuse("the password holds white space, which pwprompt cannot read");
    }
}

bool same(const pwprompt::Secret& a, const pwprompt::Secret& b) {
    return a.view().size() == b.view().size() && sodium_memcmp(a.view().data(), b.view().data(), a.view().size()) == 0;
}

}  // namespace

int main(int argc, char** argv) try {
    const pwprompt::WipedInputBuffer input;
    pwprompt::prepare_standard_streams();
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc > 1) {
        // Not echoed: someone may have typed the password as an argument.
        std::fprintf(stderr, "pwprompt-passwd: takes no arguments but --help\n%s", usage);
        return 2;
    }
    const auto path = pwprompt::setting_path();

    pwprompt::Secret password;
    if (pwprompt::input_is_terminal()) {
        pwprompt::Secret again;
        ask("New password: ", password);
        check(password);
        ask("Retype new password: ", again);
        if (!same(password, again)) {
            refuse("the passwords do not match");
        }
    } else if (!read_line(password)) {
        refuse("no password given: end of input");
    }
    check(password);

    pwprompt::replace_setting(path, pwprompt::hash_password(password.view()));
    std::printf("pwprompt-passwd: password changed in %s\n", path.u8string().c_str());
    return 0;
} catch (const std::exception& error) {
    pwprompt::report("pwprompt-passwd", error.what());
    return 1;
}
