#include "guess_record.hpp"

namespace pwprompt {

// Windows has no protected install: whoever may run the program may read
// the setting and search it elsewhere, so slowing answers would guard
// nothing, and no record is kept.
std::filesystem::path guess_records_path() { return {}; }

Guesses::Guesses() = default;
Guesses::~Guesses() = default;
void Guesses::tell_wait() const {}
void Guesses::wait_for_slot() const {}
void Guesses::record(bool) const {}

}  // namespace pwprompt
