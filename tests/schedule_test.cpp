// The schedule of slots after wrong answers in a row, on a clock the test
// sets: the one unit test of the suite, since its times are minutes long.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "record.hpp"

namespace {

using pwprompt::Record;
using pwprompt::Millis;
using pwprompt::reserve;

constexpr Millis second = 1000;
// Large enough that the rows can step back an hour without reaching a time below zero.
constexpr Millis start = 1'800'000'000'000;  // a reading of the clock, in ms

// Slots of `count` runs that all reserve at `now`, none judged yet.
std::vector<Millis> queued(int count, Millis now, Record record = {}) {
    std::vector<Millis> slots;
    for (int i = 0; i < count; ++i) {
        // Each run reserves on the record the run before it left, as processes started together do
        // one after another. The slots are kept relative to now, so the expected lists need no
        // absolute times.
        const auto reservation = reserve(record, now);
        slots.push_back(reservation.slot - now);
        record = reservation.record;
    }
    return slots;
}

TEST(Schedule, RunsStartedTogetherQueueOneAfterAnother) {
    // The first three runs go at once. After that the wait doubles from 1 s up to 512 s and then
    // stays at the cap of 600 s: 511 + 512 = 1023, 1023 + 600 = 1623, 1623 + 600 = 2223. With n
    // wrong answers already counted, from 3 on, the wait is 2^(n-3) seconds or the cap, whichever
    // is less.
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
        // By the schedule above eight slots fall below 40 s (0, 0, 0, 1, 3, 7, 15 and 31), and the
        // ninth comes at 63 s.
        early += slot < 40 * second ? 1 : 0;
    }
    EXPECT_LE(early, 9);
    // The last two of 200 slots lie far beyond the doubling, so their distance is the cap itself.
    EXPECT_EQ(slots[199] - slots[198], pwprompt::longest_delay);
    // 144 a day at the cap.
    EXPECT_EQ(24 * 60 * 60 * second / (slots[199] - slots[198]), 144);
}

// Each row: the record as stored, the clock, and the slot it gives.
struct Row {
    const char* name;
    Record record;
    Millis now;
    Millis slot;
    // The count in the record that goes back to storage. It already includes this run, whose
    // answer has not been judged yet, so a fresh record stores 1.
    unsigned in_a_row_stored;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class Reserved : public testing::TestWithParam<Row> {};

TEST_P(Reserved, GivesTheSlot) {
    const Row& row = GetParam();
    const auto reservation = reserve(row.record, row.now);
    EXPECT_EQ(reservation.slot, row.slot);
    EXPECT_EQ(reservation.record.in_a_row, row.in_a_row_stored);
    // The stored slot may not lie before the one handed out, or the next run could be given an
    // earlier place in the queue.
    EXPECT_GE(reservation.record.last_slot, reservation.slot);
}

// The wait is added to the latest slot, not to the clock: {6, start + 20 s} gives 20 + 8 = 28 s.
// If that time has passed the run goes at once, but its count still grows, from 9 to 10 after an
// hour. A count of 4 with a slot 3000 s and 1 ms ahead is not taken at its word: the run waits 600
// s from now and 14 is stored, while a slot 100 s ahead is kept and gives 102 s.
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

INSTANTIATE_TEST_SUITE_P(Schedule, Reserved, testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

// std::nullopt stands for a record that could not be read.
TEST(Schedule, ADamagedRecordGetsTheLongestDelayAndStaysAtTheCap) {
    const auto damaged = reserve(std::nullopt, start);
    EXPECT_TRUE(damaged.damaged);
    EXPECT_EQ(damaged.slot, start + pwprompt::longest_delay);
    // The record stored in place of the damaged one is an ordinary one at the cap, so a second run
    // at the same moment comes 600 s after the first.
    const auto next = reserve(damaged.record, start);
    EXPECT_EQ(next.slot - damaged.slot, pwprompt::longest_delay);
    // The milliseconds left are rounded up to whole seconds: 599,001 ms is shown as 600 s.
    EXPECT_EQ(pwprompt::waiting_text(damaged, 599'001, "14:03:27", "alice"),
              "the record of wrong answers was damaged (root clears it with pwprompt-passwd --reset-failures alice); "
              "this answer is judged at 14:03:27 at the earliest, in 600 s; Ctrl-C gives up");
}

TEST(Schedule, ARightAnswerClearsAndAWrongOneStaysCounted) {
    // Twelve counted answers, with the latest slot still 900 s ahead.
    const Record queued_up{12, start + 900 * second};
    EXPECT_EQ(pwprompt::judged(queued_up, true, start).in_a_row, 0u);
    // The answer was counted when its slot was reserved, so judging it wrong leaves 12 as it is.
    // The latest slot moves on to the time of judging, from 900 s to 901 s, and the next wait
    // counts from there.
    const Record wrong = pwprompt::judged(queued_up, false, start + 901 * second);
    EXPECT_EQ(wrong.in_a_row, 12u);
    EXPECT_EQ(wrong.last_slot, start + 901 * second);
    EXPECT_EQ(reserve(pwprompt::judged(queued_up, true, start), start).slot, start);
    // A record unreadable at the time of judging becomes a count of 14, the same as for damage
    // found while reserving, and that is past the point where the wait reaches its cap.
    EXPECT_EQ(pwprompt::judged(std::nullopt, false, start).in_a_row, 14u);
}

TEST(Schedule, WaitingTextGivesTheFailuresAndWholeSecondsUp) {
    // The text gives the 5 answers counted before this run, not the 6 now stored. The time left is
    // passed in separately and rounded up, from 15.2 s to 16 s.
    const auto reservation = reserve(Record{5, start}, start);
    EXPECT_EQ(pwprompt::waiting_text(reservation, 15'200, "14:03:27", "alice"),
              "5 wrong answers in a row; this answer is judged at 14:03:27 at the earliest, in 16 s; Ctrl-C gives up");
}

// The time a listing shows is the one a run would reserve.
TEST(Schedule, TheNextSlotIsTheOneAReservationGets) {
    // One record for each kind of answer: a wait still running, a damaged record, too few answers
    // for a wait, and a wait long over.
    for (const auto& record : {std::optional<Record>(Record{5, start}), std::optional<Record>(),
                               std::optional<Record>(Record{2, start}), std::optional<Record>(Record{9, start - 3600 * second})}) {
        EXPECT_EQ(pwprompt::next_slot(record, start + second), reserve(record, start + second).slot);
    }
    // Pins the value itself, where the loop only compares two functions with each other: five
    // answers give 2^(5-3) = 4 s.
    EXPECT_EQ(pwprompt::next_slot(Record{5, start}, start), start + 4 * second);
}

TEST(Schedule, RecordsReadBackAndAnythingElseIsDamaged) {
    // A record that names no account is accepted for alice too, and its empty name comes back
    // unchanged.
    for (const std::string account : {"alice", ""}) {
        const Record record{7, start, account, start - second};
        const auto back = pwprompt::record_from(pwprompt::record_text(record), "alice");
        ASSERT_TRUE(back);
        EXPECT_EQ(back->in_a_row, 7u);
        EXPECT_EQ(back->last_slot, start);
        EXPECT_EQ(back->last_wrong, start - second);
        EXPECT_EQ(back->account, account);
    }
    // Older versions' lines, whose latest slot stands for the latest wrong
    // answer.
    for (const char* older : {"7 12 alice\n", "7 12\n"}) {
        const auto back = pwprompt::record_from(older, "alice");
        ASSERT_TRUE(back) << older;
        EXPECT_EQ(back->in_a_row, 7u);
        EXPECT_EQ(back->last_wrong, 12);
    }
    // An empty text is a fresh record, not a damaged one.
    EXPECT_EQ(pwprompt::record_from("", "alice")->in_a_row, 0u);
    const std::string current = pwprompt::record_text(Record{7, 12, "alice", 12});
    // A record must be one whole line and nothing else: "7 12" fails for want of its line end, and
    // a valid line written twice fails as well. The row starting with "v2 8" is the current line
    // with its count changed from 7 to 8 and the rest kept, so a changed count has to be noticed
    // from the remainder of the line.
    for (const std::string& damaged : std::vector<std::string>{"garbage", "7", "7 ", "7 12", "7 12\nx", "-1 5\n", "7 -5\n", "99999999999 5\n", " 7 5\n", "7  5\n", "7 5\n\n",
          "7 5 \n", "7 5 alice bob\n", "7 5 al\nice\n", "v2 7 12 12 alice\n", "v2 7 12 alice 0000000000000000\n",
          "v2 8" + current.substr(4), current + current}) {
        EXPECT_FALSE(pwprompt::record_from(damaged, "alice")) << damaged;
    }
}

// A record is written over the one before it and then cut to its length:
// cut short at any byte, by a signal or a file-size limit, or left uncut,
// it reads as the old record or as damaged, never as another count, slot
// or account.
TEST(Schedule, AWriteCutShortAnywhereIsTheOldRecordOrDamaged) {
    // The rows cover a new text that is longer than the old, shorter, or of the same length with
    // the same count, where the count alone would not show a mixture.
    const struct {
        const char* name;
        std::string old_text;
        Record next;
    } writes[] = {
        {"GrowsByADigit", pwprompt::record_text({9, start, "alice", start}), {10, start + 64 * second, "alice", start}},
        {"OverAnOlderLine", "9 " + std::to_string(start) + " alice\n", {10, start + 64 * second, "alice", start}},
        {"ClearedByARightAnswer", pwprompt::record_text({12, start, "alice", start}), {0, 0, "alice", 0}},
        {"SameCountLaterSlot", pwprompt::record_text({4, start, "alice", start}), {4, start + 9 * second, "alice", start + 9 * second}},
    };
    for (const auto& write : writes) {
        SCOPED_TRACE(write.name);
        const auto old_record = pwprompt::record_from(write.old_text, "alice");
        ASSERT_TRUE(old_record);
        const std::string next = pwprompt::record_text(write.next);
        // Runs up to and including the full length, which is the state after the last byte is
        // written and before the file is cut.
        for (std::size_t cut = 0; cut <= next.size(); ++cut) {
            std::string torn = write.old_text;
            // Lays the first cut bytes of the new text over the old one and keeps the old tail:
            // two bytes XY over abcdef give XYcdef. Where the new text is longer, the result grows
            // past the old end.
            torn.replace(0, std::min(cut, torn.size()), next, 0, cut);
            const auto read = pwprompt::record_from(torn, "alice");
            if (read) {
                // The new count is right only when the result is exactly the new text. A complete
                // but shorter text still has the old tail behind it, so it does not qualify.
                EXPECT_EQ(cut == next.size() && torn == next ? write.next.in_a_row : old_record->in_a_row, read->in_a_row)
                    << cut << ": " << torn;
                EXPECT_EQ(read->account, "alice") << cut;
            }
            EXPECT_TRUE(!read || torn == write.old_text || torn == next) << cut << ": " << torn;
        }
    }
}

// Another account's record under the same id is no record, not a damaged
// one: it starts afresh.
TEST(Schedule, AnotherAccountsRecordIsAFreshOne) {
    // The empty name is tried as well: a record that names alice is not accepted for a caller
    // without a name, although one without a name is accepted for alice.
    for (const char* account : {"bob", ""}) {
        const auto read = pwprompt::record_from("9 " + std::to_string(start) + " alice\n", account);
        ASSERT_TRUE(read) << account;
        EXPECT_EQ(read->in_a_row, 0u);
        // Had the count of 9 been kept, the slot would lie 64 s ahead.
        EXPECT_EQ(reserve(read, start).slot, start);
    }
    EXPECT_TRUE(pwprompt::storable_account("alice"));
    // Blanks separate the fields of a record and a line end closes it, so a name holding either
    // could not be read back as one field.
    for (const char* unstorable : {"", "al ice", "al\nice"}) {
        EXPECT_FALSE(pwprompt::storable_account(unstorable)) << unstorable;
    }
}

}  // namespace
