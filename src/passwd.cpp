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
#include <vector>

#include <sodium.h>

#include "change_rights.hpp"
#include "failure.hpp"
#include "records_admin.hpp"
#include "passwd_options.hpp"
#include "passwd_terminal.hpp"
#include "hardening.hpp"
#include "report.hpp"
#include "secret.hpp"
#include "setting.hpp"
#include "setting_change.hpp"
#include "standard_streams.hpp"
#include "strength.hpp"
#include "typing.hpp"
#include "utf8.hpp"

namespace {

// The help, naming the setting this run would write.
std::string usage() {
    std::string path;
    try {
        path = pwprompt::utf8_of(pwprompt::setting_path());
    } catch (const std::exception& error) {
        path = std::string("(cannot be told: ") + error.what() + ")";
    }
    return pwprompt::usage(path);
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

// What --check ends with, one status for each outcome, as
// pwprompt-passwd(1) documents them; 1 and 2 are every run's failure and
// refused arguments.
enum class Checked { would_be_set = 0, weak = 3, empty = 4, too_long = 5, white_space = 6, not_utf8 = 7 };

struct Refusal {
    Checked status;
    std::string why;
};

// Why pwprompt could never take the password, if it could not.
std::optional<Refusal> refusal_of(const pwprompt::Secret& password, bool typed) {
    const std::string_view text = password.view();
    if (text.empty()) {
        return Refusal{Checked::empty, "the password is empty"};
    }
    if (password.too_long()) {
        return Refusal{Checked::too_long, "the password is longer than 1024 bytes"};
    }
    // pwprompt reads one word; a password with white space could never match.
    if (text.find_first_of(" \t\n\v\f\r") != std::string_view::npos) {
        return Refusal{Checked::white_space, "the password holds white space, which pwprompt cannot read"};
    }
    if (!pwprompt::is_utf8(text)) {
        return Refusal{Checked::not_utf8, pwprompt::not_utf8_reason(typed)};
    }
    return std::nullopt;
}

bool same(const pwprompt::Secret& a, const pwprompt::Secret& b) {
    return a.view().size() == b.view().size() && sodium_memcmp(a.view().data(), b.view().data(), a.view().size()) == 0;
}

// Tries at typing the same password twice.
constexpr int tries = 3;

// The new password typed twice and its hash, or why none is taken. Each
// first entry is judged at once: one pwprompt could never take is refused,
// a weak one named before the retype. The retype only confirms: one that
// differs is a slip, said so, and another password is chosen at the next
// first entry, until the tries are spent.
std::optional<std::string> ask_until_sure(pwprompt::Terminal& terminal, pwprompt::Secret& password,
                                          std::string& hash) {
    for (int round = 1;; ++round) {
        ask(terminal, "New password: ", password);
        if (auto refused = refusal_of(password, true)) {
            return refused->why;
        }
        hash = pwprompt::hash_password(password.view());
        if (const auto weak = pwprompt::weakness(password.view(), hash)) {
            terminal.show(("pwprompt-passwd: warning: " + *weak + "\n").c_str());
            terminal.show("pwprompt-passwd: type it again to keep it, or anything else to choose another\n");
        }
        pwprompt::Secret again;
        ask(terminal, "Retype new password: ", again);
        if (same(password, again)) {
            return std::nullopt;
        }
        password.wipe();
        if (round == tries) {
            return "the passwords do not match";
        }
        terminal.show("pwprompt-passwd: the passwords do not match; try again\n");
    }
}

// The first line of standard input, where no person types, and its hash,
// or why it is refused. A weak one is named, then set anyway: the choice
// is the administrator's.
std::optional<std::string> take_line(pwprompt::Secret& password, std::string& hash) {
    if (!pwprompt::read_line(*std::cin.rdbuf(), password)) {
        refuse_end_of_input();
    }
    if (auto refused = refusal_of(password, false)) {
        return refused->why;
    }
    hash = pwprompt::hash_password(password.view());
    if (const auto weak = pwprompt::weakness(password.view(), hash)) {
        pwprompt::report("pwprompt-passwd", "warning: " + *weak);
    }
    return std::nullopt;
}

// --check: the first line of standard input (asked for once, the typing
// hidden, where a person types there) judged as a new password, with
// nothing written: no setting, no record.
int check() {
    pwprompt::check_hashing_memory();
    pwprompt::Secret password;
    const std::unique_ptr<pwprompt::Terminal> terminal = pwprompt::Terminal::standard_input();
    if (terminal) {
        ask(*terminal, "Password to check: ", password);
    } else if (!pwprompt::read_line(*std::cin.rdbuf(), password)) {
        refuse_end_of_input();
    }
    if (const auto refused = refusal_of(password, terminal != nullptr)) {
        pwprompt::report("pwprompt-passwd", refused->why);
        return static_cast<int>(refused->status);
    }
    const auto weakness = pwprompt::weakness(password.view(), pwprompt::hash_password(password.view()));
    password.wipe();
    if (weakness) {
        pwprompt::report("pwprompt-passwd", "warning: " + *weakness);
        return static_cast<int>(Checked::weak);
    }
    return static_cast<int>(Checked::would_be_set);
}

// One line per user with wrong answers in a row; 1 when a record could
// not be read, each named.
int list_failures(const std::string& user) {
    std::vector<std::string> unread;
    for (const std::string& line : pwprompt::failure_lines(user, unread)) {
        pwprompt::say(line);
    }
    for (const std::string& why : unread) {
        pwprompt::report("pwprompt-passwd", why);
    }
    return unread.empty() ? 0 : 1;
}

// What clearing every record did, said; 1 when a record could not be
// cleared, each named.
int tell(const pwprompt::Clearing& clearing) {
    if (!clearing.said.empty()) {
        pwprompt::say("pwprompt-passwd: " + clearing.said);
    }
    for (const std::string& why : clearing.uncleared) {
        pwprompt::report("pwprompt-passwd", why);
    }
    return clearing.uncleared.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) try {
    pwprompt::harden_process();
    // A copy made setuid root changes nothing its caller could not.
    pwprompt::drop_privileges();
    pwprompt::WipedInputBuffer input;
    pwprompt::prepare_standard_streams();
    const pwprompt::Request request = pwprompt::request_from(argc, argv);
    switch (request.action) {
    case pwprompt::Action::help:
        return print(usage());
    case pwprompt::Action::version:
        return print(pwprompt::version_text);
    case pwprompt::Action::unknown:
        std::fputs(pwprompt::unknown_argument_text, stderr);
        return 2;
    case pwprompt::Action::check:
        return check();
    case pwprompt::Action::list_failures:
        return list_failures(request.user);
    case pwprompt::Action::reset_failures:
        pwprompt::say("pwprompt-passwd: " + pwprompt::reset_failures(request.user));
        return 0;
    case pwprompt::Action::reset_every_user:
        return tell(pwprompt::reset_every_user());
    case pwprompt::Action::no_user:
        std::fputs(pwprompt::no_user_text, stderr);
        return 2;
    case pwprompt::Action::ask:
    case pwprompt::Action::from_stdin:
        break;
    }
    const bool asks = request.action == pwprompt::Action::ask;
    // With --stdin, a person typing on standard input is asked there, as
    // without it.
    const std::unique_ptr<pwprompt::Terminal> terminal =
        asks ? pwprompt::Terminal::open() : pwprompt::Terminal::standard_input();
    if (asks && !terminal) {
        std::fputs("pwprompt-passwd: no terminal to ask on; use --stdin to read the new password from standard input\n",
                   stderr);
        return 2;
    }
    // Before anyone is asked: a password typed for a change that cannot be
    // made is typed for nothing.
    pwprompt::check_hashing_memory();
    const auto path = pwprompt::setting_path();
    pwprompt::refuse_unless_caller_may_change(path);
    const pwprompt::SettingChange change(path);

    pwprompt::Secret password;
    std::string hash;
    if (const auto refused = terminal ? ask_until_sure(*terminal, password, hash) : take_line(password, hash)) {
        pwprompt::report("pwprompt-passwd", *refused);
        pwprompt::hold_lone_console();
        return 1;
    }
    password.wipe();
    input.wipe();
    change.replace(hash);
    // The change is made: a record left uncleared is told, and is no
    // failure of it.
    // Only the tree's own protected setting judges the records' users: a
    // change of any other setting forgives nobody.
    const pwprompt::Clearing cleared =
        change.wrote_protected_setting() ? pwprompt::clear_records() : pwprompt::Clearing();
    if (const auto& writers = change.others_may_write()) {
        pwprompt::report("pwprompt-passwd", pwprompt::utf8_of(change.file()) + ": " + *writers + "; they no longer can");
    }
    pwprompt::say("pwprompt-passwd: password changed in " + pwprompt::utf8_of(change.file()));
    tell(cleared);
    pwprompt::hold_lone_console();
    return 0;
} catch (const std::exception& error) {
    pwprompt::report("pwprompt-passwd", error.what());
    pwprompt::hold_lone_console();
    return 1;
}
