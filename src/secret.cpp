#include "secret.hpp"

namespace pwprompt {

// Out of line, and never inlined, so the extraction's buffer is in a frame
// of its own.
[[gnu::noinline]] std::istream& operator>>(std::istream& in, LockedString& word) {
    return std::operator>>(in, word);
}

}  // namespace pwprompt
