// The UTF-8 check alone, in this process: every code point and every edge
// of the strict form, where the password command's tests show a few
// refusals as a user meets them.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "utf8.hpp"

namespace {

using namespace std::string_literals;

// The encoding of any value up to 0x1FFFFF by the bit pattern alone, which
// knows nothing of surrogates or of the end of Unicode.
std::string encoded(std::uint32_t value) {
    const auto byte = [](std::uint32_t bits) { return static_cast<char>(bits); };
    if (value < 0x80) {
        return std::string(1, byte(value));
    }
    if (value < 0x800) {
        return {byte(0xc0 | value >> 6), byte(0x80 | (value & 0x3f))};
    }
    if (value < 0x10000) {
        return {byte(0xe0 | value >> 12), byte(0x80 | (value >> 6 & 0x3f)), byte(0x80 | (value & 0x3f))};
    }
    return {byte(0xf0 | value >> 18), byte(0x80 | (value >> 12 & 0x3f)), byte(0x80 | (value >> 6 & 0x3f)),
            byte(0x80 | (value & 0x3f))};
}

bool is_surrogate(std::uint32_t value) { return value >= 0xd800 && value <= 0xdfff; }

// Each code point alone, between letters and cut short; each surrogate
// and each value past U+10FFFF that the same bit pattern would give.
TEST(Utf8, EveryCodePointIsTakenAndNothingElseOfItsForm) {
    int wrong = 0;
    for (std::uint32_t value = 0; value < 0x140000 && wrong < 10; ++value) {
        const std::string text = encoded(value);
        const bool scalar = value <= 0x10ffff && !is_surrogate(value);
        if (pwprompt::is_utf8(text) != scalar || pwprompt::is_utf8("a" + text + "b") != scalar) {
            ADD_FAILURE() << std::hex << "U+" << value << (scalar ? " refused" : " taken");
            ++wrong;
        }
        // The view ends inside the encoding, whose next bytes still follow
        // in memory: only the view's length may stop the check.
        for (std::size_t cut = 1; cut < text.size() && wrong < 10; ++cut) {
            if (pwprompt::is_utf8(std::string_view(text).substr(0, cut)) ||
                pwprompt::is_utf8(text.substr(0, cut) + "a")) {
                ADD_FAILURE() << std::hex << "U+" << value << " taken cut to " << cut << " bytes";
                ++wrong;
            }
        }
    }
}

// Any two bytes are UTF-8 exactly when they are two ASCII characters or
// the one encoding of a code point from U+0080 to U+07FF.
TEST(Utf8, AnyTwoBytesAreTakenOnlyAsTheirOneEncoding) {
    int wrong = 0;
    for (unsigned first = 0; first < 0x100; ++first) {
        for (unsigned second = 0; second < 0x100 && wrong < 10; ++second) {
            const std::string text{static_cast<char>(first), static_cast<char>(second)};
            const std::uint32_t value = (first & 0x1f) << 6 | (second & 0x3f);
            const bool expected = (first < 0x80 && second < 0x80) ||
                                  (value >= 0x80 && encoded(value) == text);
            if (pwprompt::is_utf8(text) != expected) {
                ADD_FAILURE() << std::hex << first << " " << second << (expected ? " refused" : " taken");
                ++wrong;
            }
        }
    }
}

struct Row {
    const char* name;
    std::string text;
    bool taken;
};

// The forms strict UTF-8 rules out, each beside the nearest one it takes.
const Row rows[] = {
    {"Empty", "", true},
    {"Nul", "a\0b"s, true},
    {"Delete", "\x7f", true},
    {"OverlongSlash", "\xc0\xaf", false},
    {"OverlongLeadC1", "\xc1\xbf", false},
    {"SmallestOfTwoBytes", "\xc2\x80", true},
    {"OverlongOfThreeBytes", "\xe0\x9f\xbf", false},
    {"SmallestOfThreeBytes", "\xe0\xa0\x80", true},
    {"LastBeforeSurrogates", "\xed\x9f\xbf", true},
    {"FirstSurrogate", "\xed\xa0\x80", false},
    {"LastSurrogate", "\xed\xbf\xbf", false},
    {"FirstAfterSurrogates", "\xee\x80\x80", true},
    {"SurrogatePairAsTwoCharacters", "\xed\xa0\xbd\xed\xb8\x80", false},
    {"OverlongOfFourBytes", "\xf0\x8f\xbf\xbf", false},
    {"SmallestOfFourBytes", "\xf0\x90\x80\x80", true},
    {"LastCodePoint", "\xf4\x8f\xbf\xbf", true},
    {"BeyondUnicode", "\xf4\x90\x80\x80", false},
    {"LeadF5", "\xf5\x80\x80\x80", false},
    {"LeadFF", "\xff", false},
    {"LoneContinuation", "a\x80", false},
    {"ContinuationAboveBF", "\xc3\xc0", false},
    {"SecondOfThreeNoContinuation", "\xe4\x28\xad", false},
    {"LastOfThreeNoContinuation", "\xe4\xb8\xc0", false},
    {"ThirdOfFourNoContinuation", "\xf0\x9f\x28\x80", false},
    {"LastOfFourNoContinuation", "\xf0\x9f\x98\x28", false},
    {"Latin1Letter", "p\xe4ss", false},
    {"MixedScripts", "p\xc3\xa4ss\xe2\x82\xac\xf0\x9f\x98\x80", true},
};

class Utf8Row : public testing::TestWithParam<Row> {};

TEST_P(Utf8Row, IsJudgedAsStrictUtf8) {
    EXPECT_EQ(pwprompt::is_utf8(GetParam().text), GetParam().taken);
}

INSTANTIATE_TEST_SUITE_P(Edges, Utf8Row, testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
