// pwprompt: asks for the password once, says whether it was right, and
// holds the console open until a key is pressed.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iomanip>
#include <iostream>

#include "console.hpp"
#include "places.hpp"
#include "report.hpp"
#include "secret.hpp"
#include "setting.hpp"

int main() try {
    const pwprompt::WipedInputBuffer input;
    pwprompt::prepare_standard_streams();
    // Checked before the prompt: nobody is asked for a password that could
    // never be accepted.
    const std::string setting = pwprompt::load_setting(pwprompt::setting_path());

    std::printf("Please enter your pwd >> ");

    pwprompt::Secret word;
    {
        // Hidden before the extraction flushes the prompt, so no key can be
        // echoed in between.
        pwprompt::TypingGuard hidden(pwprompt::Typing::hidden);
        std::cin >> std::setw(pwprompt::Secret::read_width) >> word.text();
    }

    std::puts(pwprompt::password_matches(setting, word) ? "successful!" : "failed!");
    word.wipe();

    // Through a pipe or a file, the result must come out before whatever
    // the pause command writes.
    std::fflush(stdout);
    pwprompt::put_helpers_first();
    static_cast<void>(std::system("pause"));
    return 0;
} catch (const std::exception& error) {
    pwprompt::report("pwprompt", error.what());
    pwprompt::hold_lone_console();
    return 1;
}
