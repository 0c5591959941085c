#include "guess_schedule.hpp"

#include <algorithm>
#include <charconv>

namespace pwprompt {
namespace {

// Beyond any count a real run could reach, so that sums of delays stay far
// inside 64 bits.
constexpr unsigned max_failures = 1000000;
// The fewest failures whose delay is the longest: what a damaged record
// counts as.
constexpr unsigned failures_at_cap = [] {
    unsigned failures = judged_at_once;
    for (Millis delay = first_delay; delay < longest_delay; delay *= 2) {
        ++failures;
    }
    return failures;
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

// The text up to the first space, taken off the text with that space.
std::string_view field_of(std::string_view& text) {
    const std::size_t end = std::min(text.find(' '), text.size());
    const std::string_view field = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    return field;
}

}  // namespace

std::string record_text(const GuessRecord& record) {
    const std::string account = record.account.empty() ? "" : " " + record.account;
    return std::to_string(record.failures) + " " + std::to_string(record.last_slot) + account + "\n";
}

std::optional<GuessRecord> record_from(std::string_view text, const std::string& account) {
    if (text.empty()) {
        return GuessRecord{};
    }
    if (text.back() != '\n') {
        return std::nullopt;
    }
    text.remove_suffix(1);
    const bool has_account = std::count(text.begin(), text.end(), ' ') == 2;
    const auto failures = number_from<unsigned>(field_of(text));
    const auto last_slot = number_from<Millis>(field_of(text));
    const std::string made_by(field_of(text));
    if (!failures || !last_slot || has_account == made_by.empty() || made_by.find('\n') != std::string::npos ||
        *failures > max_failures || *last_slot < 0) {
        return std::nullopt;
    }
    if (has_account && made_by != account) {
        return GuessRecord{};
    }
    return GuessRecord{*failures, *last_slot, made_by};
}

// Names the record cannot hold are not stored: such a record belongs to
// whoever has the id, as one without a name does.
bool storable_account(const std::string& account) {
    return !account.empty() && account.find_first_of(" \n") == std::string::npos;
}

Millis delay_after(unsigned failures) {
    if (failures < judged_at_once) {
        return 0;
    }
    Millis delay = first_delay;
    for (unsigned more = failures - judged_at_once; more > 0 && delay < longest_delay; --more) {
        delay *= 2;
    }
    return std::min(delay, longest_delay);
}

namespace {

// No slot of a real record lies further ahead than the longest delay for
// each of its failures; one more allows for a clock set right.
bool is_damaged(const std::optional<GuessRecord>& record, Millis now) {
    return !record || record->last_slot > now + Millis{record->failures + 1} * longest_delay;
}

}  // namespace

Millis next_slot(const std::optional<GuessRecord>& record, Millis now) {
    if (is_damaged(record, now)) {
        return now + longest_delay;
    }
    return record->failures < judged_at_once ? now : std::max(now, record->last_slot + delay_after(record->failures));
}

Reservation reserve(const std::optional<GuessRecord>& record, Millis now) {
    const Millis slot = next_slot(record, now);
    if (is_damaged(record, now)) {
        return {slot, failures_at_cap, true, GuessRecord{failures_at_cap + 1, slot, {}}};
    }
    const GuessRecord next{std::min(record->failures + 1, max_failures), std::max(record->last_slot, slot),
                           record->account};
    return {slot, record->failures, false, next};
}

GuessRecord judged(const std::optional<GuessRecord>& record, bool right, Millis now) {
    if (right) {
        return GuessRecord{};
    }
    if (!record) {
        return reserve(record, now).record;
    }
    return GuessRecord{record->failures, std::max(record->last_slot, now), record->account};
}

std::string waiting_text(const Reservation& reservation, Millis left, const std::string& clock,
                         const std::string& account) {
    const std::string judged_at = "this answer is judged at " + clock + " at the earliest, in " +
                                  std::to_string((left + 999) / 1000) + " s; Ctrl-C gives up";
    if (reservation.damaged) {
        return "the record of wrong answers was damaged (root clears it with pwprompt-passwd --reset-failures " +
               account + "); " + judged_at;
    }
    return std::to_string(reservation.failures) + " wrong answers in a row; " + judged_at;
}

}  // namespace pwprompt
