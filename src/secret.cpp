#include "secret.hpp"

#include "standard_streams.hpp"

namespace pwprompt {

// Out of line, and never inlined, so the extraction's buffer is in a frame
// of its own.
[[gnu::noinline]] std::istream& operator>>(std::istream& in, LockedString& word) {
    return std::operator>>(in, word);
}

void WipedInputBuffer::wipe() {
    sodium_memzero(storage_, sizeof storage_);
    wipe_input();
}

bool read_line(std::streambuf& input, Secret& line) {
    using traits = std::char_traits<char>;
    traits::int_type c = input.sbumpc();
    if (traits::eq_int_type(c, traits::eof())) {
        return false;
    }
    for (; !traits::eq_int_type(c, traits::eof()) && c != '\n'; c = input.sbumpc()) {
        if (line.text().size() < Secret::read_width) {
            line.text().push_back(traits::to_char_type(c));
        }
    }
    return true;
}

}  // namespace pwprompt
