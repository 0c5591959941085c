// The schedule of slots after wrong answers in a row, on a clock the test
// sets: the one unit test of the suite, since its times are minutes long.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "guess_schedule.hpp"

namespace {

using pwprompt::GuessRecord;
using pwprompt::Millis;
using pwprompt::reserve;

constexpr Millis second = 1000;
constexpr Millis start = 1'800'000'000'000;  // a reading of the clock, in ms

// Slots of `count` runs that all reserve at `now`, none judged yet.
std::vector<Millis> queued(int count, Millis now, GuessRecord record = {}) {
    std::vector<Millis> slots;
    for (int i = 0; i < count; ++i) {
        // Each run reserves from the record the run before it left, as if all shared one store;
        // with a fresh record each time, every slot would be 0.
        const auto reservation = reserve(record, now);
        slots.push_back(reservation.slot - now);
        record = reservation.record;
    }
    return slots;
}

TEST(Schedule, RunsStartedTogetherQueueOneAfterAnother) {
    // The gaps show the rule: none for the first three, then 1, 2, 4 and so on up to 512 s,
    // doubling with each failure. The next would be 1024 s, so the cap of 600 s applies: 1023 +
    // 600 = 1623.
    const std::vector<Millis> expected{0, 0, 0, 1, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 1623, 2223};
    std::vector<Millis> seconds;
    for (const Millis slot : queued(15, start)) {
        seconds.push_back(slot / second);
    }
    EXPECT_EQ(seconds, expected);
}

TEST(Schedule, AtMostNineAnswersInTheFirstFortySecondsAndOneEveryTenMinutesAtTheCap) {
    const std::vector<Millis> slots = queued(200, start);
    int early = 0;
    for (const Millis slot : slots) {
        early += slot < 40 * second ? 1 : 0;
    }
    // By the slots listed in the test above, eight fall before 40 s, the last at 31 s, and the
    // ninth comes at 63 s.
    EXPECT_LE(early, 9);
    EXPECT_EQ(slots[199] - slots[198], pwprompt::longest_delay);
    // 144 a day at the cap.
    EXPECT_EQ(24 * 60 * 60 * second / (slots[199] - slots[198]), 144);
}

// Each row: the record as stored, the clock, and the slot it gives.
struct Row {
    const char* name;
    GuessRecord record;
    Millis now;
    Millis slot;
    unsigned failures_stored;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Row's namespace; failures
// then show the row's name rather than its bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class Reserved : public testing::TestWithParam<Row> {};

TEST_P(Reserved, GivesTheSlot) {
    const Row& row = GetParam();
    const auto reservation = reserve(row.record, row.now);
    EXPECT_EQ(reservation.slot, row.slot);
    EXPECT_EQ(reservation.record.failures, row.failures_stored);
    // The next run counts its wait from last_slot, so a value before the slot just given would let
    // runs overlap.
    EXPECT_GE(reservation.record.last_slot, reservation.slot);
}

// With n failures stored, n from 3 up, the wait is 2^(n-3) s after last_slot, at most 600 s: six
// failures and a slot 20 s ahead give 20 + 8 = 28 s. The far set-back row is 3,000,001 ms ahead
// after four failures and is not believed, yet the queue of 200 above runs further ahead and is,
// so distance alone does not decide.
const Row rows[] = {
    {"Fresh", {}, start, start, 1},
    {"ThirdAtOnce", {2, start - 5 * second}, start, start, 3},
    {"FourthAfterOneSecond", {3, start}, start, start + second, 4},
    {"LongAfterTheLastSlotAtOnce", {9, start - 3600 * second}, start, start, 10},
    {"WaitCountsFromTheLatestSlot", {6, start + 20 * second}, start, start + 28 * second, 7},
    {"CappedAtTenMinutes", {40, start}, start, start + 600 * second, 41},
    {"ClockSetBackFarGetsTheLongestDelay", {4, start + 5 * 600 * second + 1}, start, start + 600 * second, 14},
    {"ClockSetBackALittleIsTaken", {4, start + 100 * second}, start, start + 102 * second, 5},
};

// The names become parts of test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Schedule, Reserved, testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Schedule, ADamagedRecordGetsTheLongestDelayAndStaysAtTheCap) {
    const auto damaged = reserve(std::nullopt, start);
    EXPECT_TRUE(damaged.damaged);
    EXPECT_EQ(damaged.slot, start + pwprompt::longest_delay);
    // Same clock reading, so the second run must queue behind the first. The damaged record counts
    // as 13 failures, the first number whose wait reaches the cap, and is stored as 14.
    const auto next = reserve(damaged.record, start);
    EXPECT_EQ(next.slot - damaged.slot, pwprompt::longest_delay);
    EXPECT_EQ(pwprompt::waiting_text(damaged, 599'001),
              "the record of wrong answers was damaged; this answer is judged in 600 s");
}

TEST(Schedule, ARightAnswerClearsAndAWrongOneStaysCounted) {
    const GuessRecord queued_up{12, start + 900 * second};
    EXPECT_EQ(pwprompt::judged(queued_up, true, start).failures, 0u);
    // The count stays at 12 because reserve already added this answer; judging it wrong only moves
    // last_slot to the later time, 901 s.
    const GuessRecord wrong = pwprompt::judged(queued_up, false, start + 901 * second);
    EXPECT_EQ(wrong.failures, 12u);
    EXPECT_EQ(wrong.last_slot, start + 901 * second);
    // Clearing the count is not enough: the old slot 900 s ahead must stop counting too, or this
    // run would still wait for it.
    EXPECT_EQ(reserve(pwprompt::judged(queued_up, true, start), start).slot, start);
    EXPECT_EQ(pwprompt::judged(std::nullopt, false, start).failures, 14u);
}

TEST(Schedule, WaitingTextGivesTheFailuresAndWholeSecondsUp) {
    const auto reservation = reserve(GuessRecord{5, start}, start);
    // The text gives the 5 failures before this answer, though the record now stores 6. 15,200 ms
    // is rounded up to 16 s, so nobody is told too short a wait.
    EXPECT_EQ(pwprompt::waiting_text(reservation, 15'200),
              "5 wrong answers in a row; this answer is judged in 16 s");
}

TEST(Schedule, RecordsReadBackAndAnythingElseIsDamaged) {
    const GuessRecord record{7, start};
    const auto back = pwprompt::record_from(pwprompt::record_text(record));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->failures, 7u);
    EXPECT_EQ(back->last_slot, start);
    EXPECT_EQ(pwprompt::record_from("")->failures, 0u);
    // A record is two unsigned numbers with one blank between and one newline at the end. These
    // break that by a missing part, a sign, a count beyond 32 bits, or extra blanks, text or
    // newlines.
    for (const char* damaged : {"garbage", "7", "7 ", "7 12", "7 12\nx", "-1 5\n", "7 -5\n", "99999999999 5\n",
                                " 7 5\n", "7  5\n", "7 5\n\n"}) {
        EXPECT_FALSE(pwprompt::record_from(damaged)) << damaged;
    }
}

}  // namespace
