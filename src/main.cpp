// pwprompt: asks for the password once, says whether it was right, and
// holds the console open until a key is pressed.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iomanip>
#include <iostream>

#include "wrong_answers.hpp"
#include "line_end.hpp"
#include "places.hpp"
#include "hardening.hpp"
#include "report.hpp"
#include "secret.hpp"
#include "setting.hpp"
#include "standard_streams.hpp"
#include "typing.hpp"

int main() try {
    pwprompt::harden_process();
    pwprompt::WipedInputBuffer input;
    pwprompt::prepare_standard_streams();
    // Checked before the prompt: nobody is asked for a password that could
    // never be accepted.
    const std::string setting = pwprompt::load_setting(pwprompt::setting_path());
    // Reserved while the group is held, which alone may write the record.
    const pwprompt::WrongAnswers wrong_answers;
    // The group that may read the setting is needed for nothing else: the
    // prompt, the answer and the pause run as the caller alone.
    pwprompt::drop_privileges();
    // A user who must wait is told before typing, and may give up.
    wrong_answers.tell_wait();

    std::printf("Please enter your pwd >> ");

    pwprompt::Secret word;
    {
        // Hidden before the extraction flushes the prompt, so no key can be
        // echoed in between.
        pwprompt::TypingGuard hidden(pwprompt::Typing::hidden);
        std::cin >> std::setw(pwprompt::Secret::read_width) >> word.text();
    }
    pwprompt::end_answer_line(std::cin.eof());
    wrong_answers.wait_for_slot();
    const bool right = pwprompt::password_matches(setting, word);
    wrong_answers.record(right);
    // Nothing of the typed line outlives its judgement: the pause that
    // follows may last for hours.
    word.wipe();
    input.wipe();

    std::puts(right ? "successful!" : "failed!");
    // Through a pipe or a file, the result must come out before whatever
    // the pause command writes.
    std::fflush(stdout);
    pwprompt::prepare_pause();
    // A missing or failing pause changes nothing.
    [[maybe_unused]] const int paused = std::system("pause");
    return 0;
} catch (const std::exception& error) {
    pwprompt::report("pwprompt", error.what());
    pwprompt::hold_lone_console();
    return 1;
}
