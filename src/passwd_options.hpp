// What pwprompt-passwd is asked to do, as its arguments say, and the texts
// that answer --help, --version and arguments it does not take.
#pragma once

#include <string>

namespace pwprompt {

enum class Action { ask, from_stdin, check, list_failures, reset_failures, reset_every_user, no_user, help, version, unknown };

struct Request {
    Action action = Action::ask;
    // The user of --failures USER and --reset-failures USER; empty for all.
    std::string user;
};

// Options in any order, each at most once but --stdin, which may come
// again, before or after other arguments; --help and --version act at
// once, as the first of them comes. --failures takes the word after it as
// the user, when that is no option; --reset-failures needs one, or --all
// (every user), and is no_user without either. An unknown
// option is refused as it comes; a word no option takes, options that ask
// for different things, and an empty user are refused.
Request request_from(int argc, const char* const* argv);

// The help, in the GNU form, naming the setting this run would write.
std::string usage(const std::string& setting);

extern const char* const version_text;
// Names no argument: someone may have typed the password as one.
extern const char* const unknown_argument_text;
extern const char* const no_user_text;

}  // namespace pwprompt
