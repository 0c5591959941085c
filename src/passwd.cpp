// pwprompt-passwd: sets the password that pwprompt asks for, by storing its
// Argon2id hash in pwprompt's setting.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sodium.h>

#include "failure.hpp"
#include "guess_record.hpp"
#include "passwd_terminal.hpp"
#include "protect.hpp"
#include "report.hpp"
#include "secret.hpp"
#include "setting.hpp"
#include "setting_change.hpp"
#include "standard_streams.hpp"
#include "strength.hpp"
#include "typing.hpp"
#include "utf8.hpp"

namespace {

// The help, in the GNU form, naming the setting this run would write.
std::string usage() {
    std::string path;
    try {
        path = pwprompt::utf8_of(pwprompt::setting_path());
    } catch (const std::exception& error) {
        path = std::string("(cannot be told: ") + error.what() + ")";
    }
    return "Usage: pwprompt-passwd [OPTION]...\n"
           "Set the password that pwprompt asks for: ask for it twice with the typing\n"
           "hidden, and store its Argon2id hash in pwprompt's setting.\n"
           "\n"
           "      --stdin    read the new password from the first line of standard input\n"
           "      --help     display this help and exit\n"
           "      --version  output version information and exit\n"
           "\n"
           "The setting is the file named by " PWPROMPT_HASH_VARIABLE_SHOWN " when that is set, else\n" PWPROMPT_SETTING_SHOWN
           ".\nThis run would write: " +
           path + "\n";
}

constexpr const char* version =
    "pwprompt-passwd (pwprompt) " PWPROMPT_VERSION "\n"
    "Copyright (C) 2026 the pwprompt developers.\n"
    "License ISC: <https://opensource.org/license/isc-license-txt>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

enum class Request { ask, from_stdin, version, help, unknown };

bool asks_for_help(const char* argument) {
    // Windows users also ask with /?.
    return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, PWPROMPT_HELP_ALIAS) == 0;
}

// Options in any order, each as often as wanted, before or after other
// arguments; --help and --version act at once, as the first of them comes.
// An unknown option, or any argument that is not an option, is refused.
Request request_from(int argc, char** argv) {
    bool from_stdin = false;
    bool other = false;
    for (int i = 1; i < argc; ++i) {
        if (asks_for_help(argv[i])) {
            return Request::help;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            return Request::version;
        }
        if (std::strcmp(argv[i], "--stdin") == 0) {
            from_stdin = true;
        } else if (argv[i][0] == '-') {
            return Request::unknown;
        } else {
            other = true;
        }
    }
    if (other) {
        return Request::unknown;
    }
    return from_stdin ? Request::from_stdin : Request::ask;
}

// 0 when the text reached standard output, else 1 with the reason.
int print(const std::string& text) {
    errno = 0;
    std::fputs(text.c_str(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        pwprompt::report("pwprompt-passwd", std::string("standard output: ") +
                                                  (errno != 0 ? std::strerror(errno) : "write error"));
        return 1;
    }
    return 0;
}

// Thrown, not exited, so every secret is wiped and the terminal restored
// on the way out.
[[noreturn]] void refuse_end_of_input() { pwprompt::fail("no password given", "end of input"); }

void ask(pwprompt::Terminal& terminal, const char* prompt, pwprompt::Secret& answer) {
    const pwprompt::TypingGuard hidden(pwprompt::Typing::hidden, terminal.input());
    terminal.show(prompt);
    // The report of a read that gave no line goes on a line of its own.
    try {
        if (!terminal.read_line(answer)) {
            refuse_end_of_input();
        }
    } catch (const pwprompt::Failure&) {
        terminal.show("\n");
        throw;
    }
}

// Why pwprompt could never take the password, if it could not.
std::optional<std::string> refusal_of(const pwprompt::Secret& password, bool typed) {
    const std::string_view text = password.view();
    if (text.empty()) {
        return "the password is empty";
    }
    if (password.too_long()) {
        return "the password is longer than 1024 bytes";
    }
    // pwprompt reads one word; a password with white space could never match.
    if (text.find_first_of(" \t\n\v\f\r") != std::string_view::npos) {
        return "the password holds white space, which pwprompt cannot read";
    }
    if (!pwprompt::is_utf8(text)) {
        return pwprompt::not_utf8_reason(typed);
    }
    return std::nullopt;
}

bool same(const pwprompt::Secret& a, const pwprompt::Secret& b) {
    return a.view().size() == b.view().size() && sodium_memcmp(a.view().data(), b.view().data(), a.view().size()) == 0;
}

// The new password, or why it is refused. The first is judged before the
// person is asked to type it again.
std::optional<std::string> ask_twice(pwprompt::Terminal& terminal, pwprompt::Secret& password) {
    pwprompt::Secret again;
    ask(terminal, "New password: ", password);
    if (auto why = refusal_of(password, true)) {
        return why;
    }
    ask(terminal, "Retype new password: ", again);
    if (!same(password, again)) {
        return "the passwords do not match";
    }
    return std::nullopt;
}

// The first line of standard input, where no person types, or why it is
// refused.
std::optional<std::string> take_line(pwprompt::Secret& password) {
    if (!pwprompt::read_line(*std::cin.rdbuf(), password)) {
        refuse_end_of_input();
    }
    return refusal_of(password, false);
}

}  // namespace

int main(int argc, char** argv) try {
    pwprompt::protect_process();
    // A copy made setuid root changes nothing its caller could not.
    pwprompt::drop_privileges();
    pwprompt::WipedInputBuffer input;
    pwprompt::prepare_standard_streams();
    const Request request = request_from(argc, argv);
    if (request == Request::help) {
        return print(usage());
    }
    if (request == Request::version) {
        return print(version);
    }
    if (request == Request::unknown) {
        // Not echoed: someone may have typed the password as an argument.
        std::fputs("pwprompt-passwd: unknown argument: it takes only --stdin, --help and --version\n", stderr);
        return 2;
    }
    // With --stdin, a person typing on standard input is asked there, as
    // without it.
    const std::unique_ptr<pwprompt::Terminal> terminal =
        request == Request::ask ? pwprompt::Terminal::open() : pwprompt::Terminal::standard_input();
    if (request == Request::ask && !terminal) {
        std::fputs("pwprompt-passwd: no terminal to ask on; use --stdin to read the new password from standard input\n",
                   stderr);
        return 2;
    }
    // Before anyone is asked: a password typed for a change that cannot be
    // made is typed for nothing.
    pwprompt::check_hashing_memory();
    const auto path = pwprompt::setting_path();
    const pwprompt::SettingChange change(path);

    pwprompt::Secret password;
    if (const auto refused = terminal ? ask_twice(*terminal, password) : take_line(password)) {
        pwprompt::report("pwprompt-passwd", *refused);
        pwprompt::hold_lone_console();
        return 1;
    }

    const std::string hash = pwprompt::hash_password(password.view());
    // Named where the password was asked for, then set anyway: the choice
    // is the administrator's.
    if (const auto weak = pwprompt::weakness(password.view(), hash)) {
        if (terminal) {
            terminal->show(("pwprompt-passwd: warning: " + *weak + "\n").c_str());
        } else {
            pwprompt::report("pwprompt-passwd", "warning: " + *weak);
        }
    }
    password.wipe();
    input.wipe();
    change.replace(hash);
    pwprompt::clear_guesses();
    if (const auto& writers = change.others_may_write()) {
        pwprompt::report("pwprompt-passwd", pwprompt::utf8_of(change.file()) + ": " + *writers + "; they no longer can");
    }
    pwprompt::say("pwprompt-passwd: password changed in " + pwprompt::utf8_of(change.file()));
    pwprompt::hold_lone_console();
    return 0;
} catch (const std::exception& error) {
    pwprompt::report("pwprompt-passwd", error.what());
    pwprompt::hold_lone_console();
    return 1;
}
