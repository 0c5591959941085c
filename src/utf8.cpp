/*
 * Walks the text character by character and fails at the first malformed one.
 */
#include "utf8.hpp"

#include "utf8_character.hpp"

namespace pwprompt {

bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_length(text, i);
        if (length == 0) {
            return false;
        }
        // Never zero here, so the loop ends.
        i += length;
    }
    return true;
}

}  // namespace pwprompt
