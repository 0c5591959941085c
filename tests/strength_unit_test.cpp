// The strength warning's pure parts, in this process: the words a warning
// is made of, the line between weak and strong, the guesser's names for
// what it finds, the policy's refusals in our words, and the search time
// shared out over the processors.

#include <gtest/gtest.h>

#include <pwquality.h>

#include <cstdint>
#include <optional>
#include <string>

#include "strength.hpp"
#include "strength_policy.hpp"

namespace {

using pwprompt::About;
using pwprompt::Found;
using pwprompt::Reason;

constexpr double year = 365.25 * 86400;
const std::string lead = "the password is weak: ";
const std::string search = "; a search on this machine would find it in ";

const Reason word{About::word, "a common password or word"};
const Reason date{About::date, "a date or year"};

struct Words {
    const char* name;
    Found found;  // at a second a guess
    std::optional<Reason> refused;
    const char* said;  // nullptr: no warning
};

void PrintTo(const Words& value, std::ostream* out) { *out << value.name; }

const Words words[] = {
    {"OnePattern", {{word}, 13}, std::nullopt, "a common password or word; about 13 seconds"},
    {"PatternAdded", {{word, date}, 7200}, std::nullopt, "a common password or word with a date or year added; about 2 hours"},
    {"ThreePatterns", {{word, date, {About::keyboard, "a keyboard pattern"}}, 1},
     std::nullopt, "a common password or word with a date or year and a keyboard pattern added; about 1 second"},
    {"PolicyReasonAfterThePatterns", {{word, date}, 13}, Reason{About::length, "shorter than 8 characters"},
     "a common password or word with a date or year added, shorter than 8 characters; about 13 seconds"},
    // The policy's dictionary word is the guesser's common word.
    {"PolicyReasonAlreadySaid", {{word}, 13}, Reason{About::word, "a dictionary word"},
     "a common password or word; about 13 seconds"},
    {"PolicyReasonOfItsOwnKindKept", {{{About::other, "x"}}, 13}, Reason{About::other, "a palindrome"},
     "x, a palindrome; about 13 seconds"},
    // A refused password is weak however long the search; the guesser
    // found nothing that a search would reach, so only the policy speaks.
    {"RefusedButLongToFind", {{word}, 1e6 * year}, Reason{About::word, "a dictionary word"},
     "a dictionary word; about 1000000 years"},
    // Weak below a century of searching, strong at it and beyond.
    {"TwoHundredDays", {{word}, 200 * 86400}, std::nullopt, "a common password or word; about 200 days"},
    {"NinetyNineYears", {{word}, 99 * year}, std::nullopt, "a common password or word; about 99 years"},
    {"ACentury", {{word}, 100 * year}, std::nullopt, nullptr},
    {"BeyondABillionYears", {{word}, 2e9 * year}, std::nullopt, nullptr},
};

class Warning : public testing::TestWithParam<Words> {};

TEST_P(Warning, NamesEachReasonOnceThenTheTime) {
    const auto said = pwprompt::warning(GetParam().found, GetParam().refused, 1.0);
    if (GetParam().said == nullptr) {
        EXPECT_FALSE(said) << *said;
        return;
    }
    ASSERT_TRUE(said);
    std::string expected = GetParam().said;
    expected.replace(expected.find("; "), 2, search);
    EXPECT_EQ(*said, lead + expected);
}

INSTANTIATE_TEST_SUITE_P(Strength, Warning, testing::ValuesIn(words),
                         [](const auto& info) { return std::string(info.param.name); });

// What the guesser finds, named: the first pattern of each password.
TEST(Strength, GuesserNamesWhatItFinds) {
    const struct {
        const char* password;
        const char* first;
    } cases[] = {
        {"passwordpassword", "a repeated common password or word"},
        {"abcabcabcabc", "a repeated sequence of letters or digits"},
        {"qwertyuiop", "a common password or word"},
        {"zxcvfdsa", "a keyboard pattern"},
        {"583104", "only 6 digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        const Found found = pwprompt::found_in(c.password);
        ASSERT_FALSE(found.patterns.empty());
        EXPECT_EQ(found.patterns.front().words, c.first);
        EXPECT_LT(found.guesses, 1e12);
    }
    EXPECT_GT(pwprompt::found_in("gravel-oyster-mantle-quorum-ribbon").guesses, 1e20);
}

// A searcher runs one verification on every processor at once.
TEST(Strength, SearchTimeIsSharedOutOverTheProcessors) {
    EXPECT_DOUBLE_EQ(pwprompt::seconds_per_guess(8.0, 8), 1.0);
    EXPECT_DOUBLE_EQ(pwprompt::seconds_per_guess(8.0, 1), 8.0);
    // A machine that cannot say how many it has counts as one.
    EXPECT_DOUBLE_EQ(pwprompt::seconds_per_guess(8.0, 0), 8.0);
}

// The policy's codes, as libpwquality gives them, and libcrack's sentences
// for the dictionary check, each in our own words for that reason.
TEST(Strength, PolicyRefusalsInOurWords) {
    const auto count = [](std::intptr_t n) { return reinterpret_cast<const void*>(n); };
    const struct {
        int code;
        const void* detail;
        About about;
        const char* words;
    } cases[] = {
        {PWQ_ERROR_MIN_LENGTH, count(8), About::length, "shorter than 8 characters"},
        {PWQ_ERROR_MIN_DIGITS, count(2), About::other, "fewer than 2 digits"},
        {PWQ_ERROR_MIN_UPPERS, count(2), About::other, "fewer than 2 capital letters"},
        {PWQ_ERROR_MIN_LOWERS, count(2), About::other, "fewer than 2 small letters"},
        {PWQ_ERROR_MIN_OTHERS, count(2), About::other, "fewer than 2 characters other than letters and digits"},
        {PWQ_ERROR_MIN_CLASSES, count(3), About::other, "fewer than 3 kinds of characters"},
        {PWQ_ERROR_MAX_CONSECUTIVE, count(2), About::repeat, "more than 2 same characters in a row"},
        {PWQ_ERROR_MAX_CLASS_REPEAT, count(3), About::repeat, "more than 3 characters of one kind in a row"},
        {PWQ_ERROR_MAX_SEQUENCE, count(4), About::sequence, "a sequence longer than 4 characters"},
        {PWQ_ERROR_PALINDROME, nullptr, About::other, "a palindrome"},
        {PWQ_ERROR_EMPTY_PASSWORD, nullptr, About::length, "empty"},
        {PWQ_ERROR_USER_CHECK, nullptr, About::word, "the user's name"},
        {PWQ_ERROR_GECOS_CHECK, nullptr, About::word, "words from the user's account"},
        {PWQ_ERROR_BAD_WORDS, nullptr, About::word, "a word the system forbids"},
        {PWQ_ERROR_CRACKLIB_CHECK, "it is based on a dictionary word", About::word, "a dictionary word"},
        {PWQ_ERROR_CRACKLIB_CHECK, "it is based on a (reversed) dictionary word", About::word, "a dictionary word"},
        {PWQ_ERROR_CRACKLIB_CHECK, "it is WAY too short", About::length, "too short"},
        {PWQ_ERROR_CRACKLIB_CHECK, "it is too short", About::length, "too short"},
        {PWQ_ERROR_CRACKLIB_CHECK, "it does not contain enough DIFFERENT characters", About::repeat,
         "too few different characters"},
        {PWQ_ERROR_CRACKLIB_CHECK, "it is all whitespace", About::other, "only spaces"},
        {PWQ_ERROR_CRACKLIB_CHECK, "it is too simplistic/systematic", About::sequence, "too simple"},
        // libcrack also holds the password against the account that runs
        // the check.
        {PWQ_ERROR_CRACKLIB_CHECK, "it is based on your username", About::word, "the user's name"},
        {PWQ_ERROR_CRACKLIB_CHECK, "it is based upon your password entry", About::word, "words from the user's account"},
        {PWQ_ERROR_CRACKLIB_CHECK, "it is derived from your password entry", About::word,
         "words from the user's account"},
        {PWQ_ERROR_CRACKLIB_CHECK, "it is derivable from your password entry", About::word,
         "words from the user's account"},
        {PWQ_ERROR_CRACKLIB_CHECK, "it looks like a National Insurance number.", About::other,
         "like a National Insurance number"},
        {PWQ_ERROR_CRACKLIB_CHECK, nullptr, About::other, "refused by the system's dictionary check"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        const Reason reason = pwprompt::policy_reason(c.code, c.detail);
        EXPECT_EQ(reason.words, c.words);
        EXPECT_EQ(reason.about, c.about);
    }
}

}  // namespace
