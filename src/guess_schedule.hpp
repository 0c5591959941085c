// When an answer may be judged, after wrong answers in a row: pure
// arithmetic on a user's record and a clock reading the caller gives, so
// that it can be checked without waiting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pwprompt {

// Milliseconds since the epoch.
using Millis = std::int64_t;

// The first answers in a row that are judged at once; the delay after the
// next one, doubled with each further one; and its cap.
constexpr unsigned judged_at_once = 3;
constexpr Millis first_delay = 1000;
constexpr Millis longest_delay = 10 * 60 * 1000;

// One user's wrong answers in a row, reserved slots included, and when the
// latest slot begins. A fresh record is all zero.
struct GuessRecord {
    unsigned failures = 0;
    Millis last_slot = 0;
};

// The record as stored, one line; and read back, with nothing for text that
// is no record. An empty file is a fresh record.
std::string record_text(const GuessRecord& record);
std::optional<GuessRecord> record_from(std::string_view text);

// How long after the latest slot the next one begins.
Millis delay_after(unsigned failures);

struct Reservation {
    Millis slot = 0;          // when this answer may be judged
    unsigned failures = 0;    // wrong answers in a row before it
    bool damaged = false;     // the record could not be read
    GuessRecord record;       // to be stored, this slot counted as wrong
};

// A slot for one answer. A damaged record (nothing), or one whose latest
// slot lies further ahead than its failures could have put it (a clock set
// back), gets the longest delay from now.
Reservation reserve(const std::optional<GuessRecord>& record, Millis now);

// The record once an answer in a reserved slot has been judged: cleared by
// a right one; a wrong one was counted when its slot was reserved.
GuessRecord judged(const std::optional<GuessRecord>& record, bool right, Millis now);

// What a run that must wait says once, for a wait of `left` from now.
std::string waiting_text(const Reservation& reservation, Millis left);

}  // namespace pwprompt
