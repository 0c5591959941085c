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

template <typename Number>
std::optional<Number> number_from(std::string_view& text, char end) {
    Number value{};
    const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || rest == text.data() || rest == text.data() + text.size() || *rest != end) {
        return std::nullopt;
    }
    text.remove_prefix(static_cast<std::size_t>(rest - text.data()) + 1);
    return value;
}

}  // namespace

std::string record_text(const GuessRecord& record) {
    return std::to_string(record.failures) + " " + std::to_string(record.last_slot) + "\n";
}

std::optional<GuessRecord> record_from(std::string_view text) {
    if (text.empty()) {
        return GuessRecord{};
    }
    const auto failures = number_from<unsigned>(text, ' ');
    const auto last_slot = failures ? number_from<Millis>(text, '\n') : std::nullopt;
    if (!last_slot || !text.empty() || *failures > max_failures || *last_slot < 0) {
        return std::nullopt;
    }
    return GuessRecord{*failures, *last_slot};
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

Reservation reserve(const std::optional<GuessRecord>& record, Millis now) {
    // No slot of a real record lies further ahead than the longest delay
    // for each of its failures; one more allows for a clock set right.
    if (!record || record->last_slot > now + Millis{record->failures + 1} * longest_delay) {
        const Millis slot = now + longest_delay;
        return {slot, failures_at_cap, true, GuessRecord{failures_at_cap + 1, slot}};
    }
    const Millis slot =
        record->failures < judged_at_once ? now : std::max(now, record->last_slot + delay_after(record->failures));
    const GuessRecord next{std::min(record->failures + 1, max_failures), std::max(record->last_slot, slot)};
    return {slot, record->failures, false, next};
}

GuessRecord judged(const std::optional<GuessRecord>& record, bool right, Millis now) {
    if (right) {
        return GuessRecord{};
    }
    if (!record) {
        return reserve(record, now).record;
    }
    return GuessRecord{record->failures, std::max(record->last_slot, now)};
}

std::string waiting_text(const Reservation& reservation, Millis left) {
    const std::string judged_in = "this answer is judged in " + std::to_string((left + 999) / 1000) + " s";
    if (reservation.damaged) {
        return "the record of wrong answers was damaged; " + judged_in;
    }
    return std::to_string(reservation.failures) + " wrong answers in a row; " + judged_in;
}

}  // namespace pwprompt
