#include "record.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

namespace pwprompt {
namespace {

// Beyond any count a real run could reach, so that sums of delays stay far
// inside 64 bits.
constexpr unsigned max_in_a_row = 1000000;
// The fewest wrong answers in a row whose delay is the longest: what a damaged record
// counts as.
constexpr unsigned in_a_row_at_cap = [] {
    unsigned in_a_row = judged_at_once;
    for (Millis delay = first_delay; delay < longest_delay; delay *= 2) {
        ++in_a_row;
    }
    return in_a_row;
}();

// The whole text as a number, nothing else.
template <typename Number>
std::optional<Number> number_from(std::string_view text) {
    Number value{};
    const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || text.empty() || rest != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// FNV-1a, 64 bits, in hex: a line torn at any byte fails it.
std::string check_value(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char byte : text) {
        hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3u;
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

// The fields of one line, split at each space: two spaces make an empty
// field, which no record has.
std::vector<std::string_view> fields_of(std::string_view text) {
    std::vector<std::string_view> fields;
    for (std::size_t end = text.find(' '); end != std::string_view::npos; end = text.find(' ')) {
        fields.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    fields.push_back(text);
    return fields;
}

std::optional<Record> record_of(std::string_view in_a_row_text, std::string_view slot_text,
                                     std::string_view wrong_text, std::string_view made_by) {
    const auto in_a_row = number_from<unsigned>(in_a_row_text);
    const auto last_slot = number_from<Millis>(slot_text);
    const auto last_wrong = number_from<Millis>(wrong_text);
    if (!in_a_row || !last_slot || !last_wrong || *in_a_row > max_in_a_row || *last_slot < 0 || *last_wrong < 0) {
        return std::nullopt;
    }
    std::optional<Record> record(std::in_place, *in_a_row, *last_slot, std::string(made_by), *last_wrong);
    return record;
}

}  // namespace

std::string record_text(const Record& record) {
    const std::string account = record.account.empty() ? "" : " " + record.account;
    const std::string body = "v2 " + std::to_string(record.in_a_row) + " " + std::to_string(record.last_slot) + " " +
                             std::to_string(record.last_wrong) + account;
    return body + " " + check_value(body) + "\n";
}

std::optional<Record> record_from(std::string_view text, const std::string& account) {
    if (text.empty()) {
        return Record{};
    }
    if (text.back() != '\n' || std::count(text.begin(), text.end(), '\n') != 1) {
        return std::nullopt;
    }
    text.remove_suffix(1);
    std::vector<std::string_view> fields = fields_of(text);
    if (fields.front() == "v2") {
        const std::string_view check = fields.back();
        if (fields.size() < 5 || check != check_value(text.substr(0, text.size() - check.size() - 1))) {
            return std::nullopt;
        }
        fields.pop_back();
        fields.erase(fields.begin());
    } else if (fields.size() >= 2) {
        fields.insert(fields.begin() + 2, fields[1]);
    }
    if (fields.size() < 3 || fields.size() > 4 || (fields.size() == 4 && fields[3].empty())) {
        return std::nullopt;
    }
    auto record = record_of(fields[0], fields[1], fields[2], fields.size() == 4 ? fields[3] : std::string_view());
    if (record && !record->account.empty() && record->account != account) {
        return Record{};
    }
    return record;
}

// Names the record cannot hold are not stored: such a record belongs to
// whoever has the id, as one without a name does.
bool storable_account(const std::string& account) {
    return !account.empty() && account.find_first_of(" \n") == std::string::npos;
}

Millis delay_after(unsigned in_a_row) {
    if (in_a_row < judged_at_once) {
        return 0;
    }
    Millis delay = first_delay;
    for (unsigned more = in_a_row - judged_at_once; more > 0 && delay < longest_delay; --more) {
        delay *= 2;
    }
    return std::min(delay, longest_delay);
}

namespace {

// No slot of a real record lies further ahead than the longest delay for
// each of its wrong answers; one more allows for a clock set right.
bool is_damaged(const std::optional<Record>& record, Millis now) {
    return !record || record->last_slot > now + Millis{record->in_a_row + 1} * longest_delay;
}

}  // namespace

Millis next_slot(const std::optional<Record>& record, Millis now) {
    if (is_damaged(record, now)) {
        return now + longest_delay;
    }
    return record->in_a_row < judged_at_once ? now : std::max(now, record->last_slot + delay_after(record->in_a_row));
}

bool is_slowed(const std::optional<Record>& record, Millis now) { return next_slot(record, now) > now; }

Reservation reserve(const std::optional<Record>& record, Millis now) {
    const Millis slot = next_slot(record, now);
    if (is_damaged(record, now)) {
        return {slot, in_a_row_at_cap, true, Record{in_a_row_at_cap + 1, slot, {}, now}};
    }
    const Record next{std::min(record->in_a_row + 1, max_in_a_row), std::max(record->last_slot, slot),
                           record->account, std::max(record->last_wrong, now)};
    return {slot, record->in_a_row, false, next};
}

Record judged(const std::optional<Record>& record, bool right, Millis now) {
    if (right) {
        return Record{};
    }
    if (!record) {
        return reserve(record, now).record;
    }
    return Record{record->in_a_row, std::max(record->last_slot, now), record->account,
                       std::max(record->last_wrong, now)};
}

std::string waiting_text(const Reservation& reservation, Millis left, const std::string& clock,
                         const std::string& account) {
    const std::string judged_at = "this answer is judged at " + clock + " at the earliest, in " +
                                  std::to_string((left + 999) / 1000) + " s; Ctrl-C gives up";
    if (reservation.damaged) {
        return "the record of wrong answers was damaged (root clears it with pwprompt-passwd --reset-failures " +
               account + "); " + judged_at;
    }
    return std::to_string(reservation.in_a_row) + " wrong answers in a row; " + judged_at;
}

}  // namespace pwprompt
