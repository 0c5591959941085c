/*
 * Walks the text sequence by sequence: the lead byte fixes the length and the second byte's range,
 * and the first misfit ends the walk with false. Empty text passes.
 */
#include "utf8.hpp"

namespace pwprompt {

bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        // The range of the second byte is what rules out overlong forms,
        // surrogates and code points beyond U+10FFFF.
        unsigned char low = 0x80;
        unsigned char high = 0xbf;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        } else {
            // Stray continuation bytes, 0xc0 and 0xc1 (which could only begin overlong forms) and
            // 0xf5 upward end here.
            return false;
        }
        // Since i is below the size, the subtraction cannot wrap; a text ending in a lone 0xc3 has
        // 1 byte left of 2 and is refused before the loop reads past the end.
        if (text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf)) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

}  // namespace pwprompt
