// The setting file's bytes judged as one Argon2id or Argon2i hash in the PHC
// string form, with nothing else around it but what text editors add. Pure: no
// I/O, so that it can be fuzzed on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "verdict.hpp"

namespace pwprompt::phc {

// The kinds made for passwords. Argon2d, whose memory use follows the
// password and so leaks through timing, is refused.
enum class Kind { argon2id, argon2i };

struct Argon2 {
    std::string text;  // the PHC string alone, as libsodium verifies it
    Kind kind = Kind::argon2id;
    std::uint32_t memory_kib = 0;
    std::uint32_t passes = 0;
    std::uint32_t lanes = 0;
    std::size_t salt_bytes = 0;
    std::size_t hash_bytes = 0;
};

// The hash when accepted; when not, what is wrong, to follow "<path>: ".
using Judgement = Verdict<Argon2>;

// Accepts exactly `$argon2id$v=19$m=<m>,t=<t>,p=<p>$<salt>$<hash>`, or the
// same with `$argon2i$`, on the first line, within Argon2's limits, with
// unpadded standard base64 fields; around it one UTF-8 byte-order mark,
// blanks and tabs, LF or CR LF line ends and blank lines after it.
Judgement judge_setting(std::string_view file_bytes);

// The same for the PHC string alone, with nothing around it.
Judgement judge_phc(std::string_view text);

}  // namespace pwprompt::phc
