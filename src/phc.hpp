// The setting file's bytes judged as one Argon2id or Argon2i hash in the PHC
// string form, with nothing else around it but what text editors add. Pure: no
// I/O, so that it can be fuzzed on its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "verdict.hpp"

namespace pwprompt::phc {

struct Argon2 {
    std::string text;  // the PHC string alone, as libsodium verifies it
    std::uint32_t memory_kib = 0;
    std::uint32_t passes = 0;
    std::uint32_t lanes = 0;
};

// The hash when accepted; when not, what is wrong, to follow "<path>: ".
using Judgement = Verdict<Argon2>;

// Accepts exactly `$argon2id$v=19$m=<m>,t=<t>,p=<p>$<salt>$<hash>`, or the
// same with `$argon2i$`, on the first line, within Argon2's limits, with
// unpadded standard base64 fields; around it one UTF-8 byte-order mark,
// blanks and tabs, LF or CR LF line ends and blank lines after it. Argon2d,
// whose memory use follows the password and so leaks through timing, is
// refused.
Judgement judge_setting(std::string_view file_bytes);

// The bytes without the one UTF-8 byte-order mark an editor may put first.
std::string_view without_byte_order_mark(std::string_view bytes);

}  // namespace pwprompt::phc
