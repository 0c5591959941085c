#include "wrong_answers.hpp"

namespace pwprompt {

// Windows has no protected install: whoever may run the program may read
// the setting and search it elsewhere, so slowing answers would guard
// nothing, and no record is kept.
std::filesystem::path records_path() { return {}; }

WrongAnswers::WrongAnswers() = default;
WrongAnswers::~WrongAnswers() = default;
void WrongAnswers::tell_wait() const {}
void WrongAnswers::wait_for_slot() const {}
void WrongAnswers::record(bool) const {}

}  // namespace pwprompt
