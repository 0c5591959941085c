// pwprompt-passwd: sets the password that pwprompt asks for, by storing its
// Argon2id hash in pwprompt's setting.

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <utility>
#include <stdexcept>
#include <string_view>

#include <sodium.h>

#include "console.hpp"
#include "protect.hpp"
#include "report.hpp"
#include "secret.hpp"
#include "setting.hpp"
#include "setting_change.hpp"
#include "terminal.hpp"

namespace {

constexpr const char* usage =
    "usage: pwprompt-passwd [--stdin] [--version] [--help]\n"
    "Sets the password that pwprompt asks for. It asks twice on the terminal,\n"
    "with the typing hidden; with --stdin it takes the first line of standard\n"
    "input instead. The setting is $PWPROMPT_HASH_FILE when set, else\n"
    PWPROMPT_SETTING_SHOWN ".\n";

enum class Request { ask, from_stdin, version, help, unknown };

Request request_from(int argc, char** argv) {
    if (argc == 1) {
        return Request::ask;
    }
    const std::pair<const char*, Request> options[] = {
        {"--stdin", Request::from_stdin}, {"--version", Request::version}, {"--help", Request::help}};
    for (const auto& [name, request] : options) {
        if (argc == 2 && std::strcmp(argv[1], name) == 0) {
            return request;
        }
    }
    return Request::unknown;
}

// Thrown, not exited, so every secret is wiped and the terminal restored
// on the way out.
[[noreturn]] void refuse(const char* why) {
    throw std::runtime_error(why);
}

void ask(pwprompt::Terminal& terminal, const char* prompt, pwprompt::Secret& answer) {
    const pwprompt::TypingGuard hidden(pwprompt::Typing::hidden, terminal.input());
    terminal.show(prompt);
    if (!terminal.read_line(answer)) {
        terminal.show("\n");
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

void ask_twice(pwprompt::Terminal& terminal, pwprompt::Secret& password) {
    pwprompt::Secret again;
    ask(terminal, "New password: ", password);
    check(password);
    ask(terminal, "Retype new password: ", again);
    if (!same(password, again)) {
        refuse("the passwords do not match");
    }
}

// No prompt; a terminal on standard input still does not show the typing.
void take_line(pwprompt::Secret& password) {
    const pwprompt::TypingGuard hidden(pwprompt::Typing::hidden);
    if (!pwprompt::read_line(*std::cin.rdbuf(), password)) {
        refuse("no password given: end of input");
    }
}

}  // namespace

int main(int argc, char** argv) try {
    pwprompt::protect_process();
    pwprompt::WipedInputBuffer input;
    pwprompt::prepare_standard_streams();
    const Request request = request_from(argc, argv);
    if (request == Request::help) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (request == Request::version) {
        std::printf("pwprompt-passwd %s\n", PWPROMPT_VERSION);
        return 0;
    }
    if (request == Request::unknown) {
        // Not echoed: someone may have typed the password as an argument.
        std::fprintf(stderr, "pwprompt-passwd: takes only --stdin, --version or --help\n%s", usage);
        return 2;
    }
    std::unique_ptr<pwprompt::Terminal> terminal;
    if (request == Request::ask && !(terminal = pwprompt::Terminal::open())) {
        std::fputs("pwprompt-passwd: no terminal to ask on; use --stdin to read the new password from standard input\n",
                   stderr);
        return 2;
    }
    // Before anyone is asked: a password typed for a change that cannot be
    // made is typed for nothing.
    const auto path = pwprompt::setting_path();
    const pwprompt::SettingChange change(path);

    pwprompt::Secret password;
    if (terminal) {
        ask_twice(*terminal, password);
    } else {
        take_line(password);
    }
    check(password);

    const std::string hash = pwprompt::hash_password(password.view());
    password.wipe();
    input.wipe();
    change.replace(hash);
    if (change.others_may_write()) {
        pwprompt::report("pwprompt-passwd", change.file().u8string() +
                                                ": its group or others could write it; they no longer can");
    }
    pwprompt::say("pwprompt-passwd: password changed in " + change.file().u8string());
    return 0;
} catch (const std::exception& error) {
    pwprompt::report("pwprompt-passwd", error.what());
    return 1;
}
