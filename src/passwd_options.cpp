/*
 * Turns the command line into one Request and holds the texts for help, version and refusals.
 * request_from walks the arguments once, left to right, and lets action_of name the options that
 * choose a task; main then switches on the resulting action. Some arguments end the walk at once,
 * while other refusals are only noted and acted on after it, so a later --help still gets its
 * answer. Nothing here prints or touches the setting.
 */
#include "passwd_options.hpp"

#include <cstring>

namespace pwprompt {
namespace {

bool is(const char* argument, const char* option) { return std::strcmp(argument, option) == 0; }

bool asks_for_help(const char* argument) {
    // Windows users also ask with /?.
    return is(argument, "--help") || is(argument, PWPROMPT_HELP_ALIAS);
}

// The action the option asks for, unknown when it is none this program
// takes.
Action action_of(const char* option) {
    if (is(option, "--stdin")) {
        return Action::from_stdin;
    }
    if (is(option, "--check")) {
        return Action::check;
    }
    if (is(option, "--failures")) {
        return Action::list_failures;
    }
    if (is(option, "--reset-failures")) {
        return Action::reset_failures;
    }
    // --all lands here unless it directly follows --reset-failures, so --failures --all gives
    // unknown.
    return Action::unknown;
}

}  // namespace

Request request_from(int argc, const char* const* argv) {
    Request request;
    bool refused = false;
    bool no_user = false;
    for (int i = 1; i < argc; ++i) {
        if (asks_for_help(argv[i])) {
            return {Action::help, {}};
        }
        if (is(argv[i], "--version")) {
            return {Action::version, {}};
        }
        // An empty argument also lands here, since its first character is the terminating null.
        // The walk goes on so that a later --help or --version still wins.
        if (argv[i][0] != '-') {
            refused = true;
            continue;
        }
        const Action action = action_of(argv[i]);
        if (action == Action::unknown) {
            return {Action::unknown, {}};
        }
        const bool again = action == request.action;
        // Here ask means that no option has come yet, as action_of never returns it. So --stdin
        // --stdin passes, while --check --check and --stdin --check are refused.
        refused = refused || (request.action != Action::ask && !(again && action == Action::from_stdin));
        request.action = action;
        const bool takes_user = action == Action::list_failures || action == Action::reset_failures;
        // A word starting with a dash is left for the next round, so --failures --help shows the
        // help.
        if (takes_user && i + 1 < argc && argv[i + 1][0] != '-') {
            request.user = argv[++i];
            // An empty name must not pass, because an empty user stands for all users.
            refused = refused || request.user.empty();
        } else if (action == Action::reset_failures && i + 1 < argc && is(argv[i + 1], "--all")) {
            // Set after the test above, so a further task option, even a second --reset-failures,
            // finds a different action and is refused.
            request.action = Action::reset_every_user;
            ++i;
        } else if (action == Action::reset_failures) {
            no_user = true;
        }
    }
    if (refused) {
        return {Action::unknown, {}};
    }
    // Refusal was tested first, so --check --reset-failures gives unknown, while --reset-failures
    // alone gives no_user.
    return no_user ? Request{Action::no_user, {}} : request;
}

std::string usage(const std::string& setting) {
    return "Usage: pwprompt-passwd [OPTION]...\n"
           "Set the password that pwprompt asks for: ask for it twice with the typing\n"
           "hidden, and store its Argon2id hash in pwprompt's setting.\n"
           "\n"
           "      --stdin    read the new password from the first line of standard input\n"
           "      --check    judge the first line of standard input as a new password and\n"
           "                 write nothing: status 0 if it would be set, 3 if weak (the\n"
           "                 warning on standard error), 4 empty, 5 longer than 1024\n"
           "                 bytes, 6 with white space, 7 not UTF-8\n"
           "      --failures [USER]\n"
           "                 list each user with wrong answers in a row, or USER alone:\n"
           "                 name, id, count, the latest one, and when the next answer\n"
           "                 is judged if slowed; root only (a member of the records'\n"
           "                 group sees only their own; anyone else is refused)\n"
           "      --reset-failures USER\n"
           "                 clear the wrong answers in a row of USER (root only)\n"
           "      --reset-failures --all\n"
           "                 clear those of every user (root only)\n"
           "      --help     display this help and exit\n"
           "      --version  output version information and exit\n"
           "\n"
           "USER is an account name, or # and a user id ('#1001', quoted for the shell).\n"
           "The setting is the file named by " PWPROMPT_HASH_VARIABLE_SHOWN " when that is set, else\n" PWPROMPT_SETTING_SHOWN
           ".\nThis run would write: " +
           setting + "\n";
}

// The header's extern declaration gives this const pointer external linkage; without it, main
// could not link to it.
const char* const version_text =
    "pwprompt-passwd (pwprompt) " PWPROMPT_VERSION "\n"
    "Copyright (C) 2026 the pwprompt developers.\n"
    "License ISC: <https://opensource.org/license/isc-license-txt>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

const char* const no_user_text =
    "pwprompt-passwd: --reset-failures: no user named: name one (an account name, or '#' and a user id), or "
    "--all for every user\n";

const char* const unknown_argument_text =
    "pwprompt-passwd: unknown argument: it takes only --stdin, --check, --failures [USER], --reset-failures USER, "
    "--help and --version\n";

}  // namespace pwprompt
