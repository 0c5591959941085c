// When an answer may be judged, after wrong answers in a row: pure
// arithmetic on a user's record and a clock reading the caller gives, so
// that it can be checked without waiting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pwprompt {

// Milliseconds since the epoch.
using Millis = std::int64_t;

// The first answers in a row that are judged at once; the delay after the
// next one, doubled with each further one; and its cap.
constexpr unsigned judged_at_once = 3;
constexpr Millis first_delay = 1000;
constexpr Millis longest_delay = 10 * 60 * 1000;

// One user's wrong answers in a row, reserved slots included, when the
// latest slot begins, when the latest wrong answer was given (judged, or
// its slot reserved), and the name of the account they were made by. A
// user id may be given to a new account once the old one is removed; the
// name tells the two apart. A fresh record is all zero.
struct Record {
    Record() = default;
    Record(unsigned in_a_row, Millis last_slot, std::string account = {}, Millis last_wrong = 0)
        : in_a_row(in_a_row), last_slot(last_slot), last_wrong(last_wrong), account(std::move(account)) {}

    unsigned in_a_row = 0;
    Millis last_slot = 0;
    Millis last_wrong = 0;
    std::string account;
};

// The record as stored, one line
// "v2 <wrong answers> <last slot> <last wrong>[ <account>] <check>", the account
// left out when unknown, the check value sixteen hex digits of a hash of
// all before it; and read back, with nothing for text that is no record.
// A record is written over the one before it, so a write cut short leaves
// the new line's start before the old line's rest: the check value then
// fails, and the leading "v" keeps the mix from reading as an older line.
// An empty file is a fresh record, and so is one made by another account.
// Lines of older versions, "<wrong answers> <last slot>[ <account>]", are read
// with the latest slot as the latest wrong answer; one without an account
// belongs to whoever has the id.
std::string record_text(const Record& record);
std::optional<Record> record_from(std::string_view text, const std::string& account);
// Whether a record can hold the name: one word on one line.
bool storable_account(const std::string& account);

// When the next answer after this record may be judged: now for a fresh
// one, at the longest delay from now for a damaged one.
Millis next_slot(const std::optional<Record>& record, Millis now);
// Whether an answer given now would wait.
bool is_slowed(const std::optional<Record>& record, Millis now);

// How long after the latest slot the next one begins.
Millis delay_after(unsigned in_a_row);

struct Reservation {
    Millis slot = 0;          // when this answer may be judged
    unsigned in_a_row = 0;    // wrong answers in a row before it
    bool damaged = false;     // the record could not be read
    Record record;       // to be stored, this slot counted as wrong
};

// A slot for one answer. A damaged record (nothing), or one whose latest
// slot lies further ahead than its wrong answers could have put it (a clock set
// back), gets the longest delay from now.
Reservation reserve(const std::optional<Record>& record, Millis now);

// The record once an answer in a reserved slot has been judged: cleared by
// a right one; a wrong one was counted when its slot was reserved.
Record judged(const std::optional<Record>& record, bool right, Millis now);

// What a run that must wait says once before its prompt, for a wait of
// `left` from now, ending at the local time `clock`; a damaged record's
// line names the account whose record root clears.
std::string waiting_text(const Reservation& reservation, Millis left, const std::string& clock,
                         const std::string& account);

}  // namespace pwprompt
