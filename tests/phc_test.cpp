// The setting parser alone, in this process: each row is judged in
// microseconds, where the dialogue tests start the program for each. The
// dialogue tests keep the rows that show what a person meets.

#include <gtest/gtest.h>

#include <string>

#include "phc.hpp"

namespace {

using namespace std::string_literals;

// Made by libsodium, as the delivered setting is.
const std::string hash =
    "$argon2id$v=19$m=65536,t=2,p=1$npPSorAomN0hFTw73IozUA$rjd2PBe5+TNaSL25r8eCi5LR1luORicYfowFbSj4Weg";
// The tail of hash with its leading $, well formed in every row built on it, so what such a row is
// refused for lies in the version or the parameters.
const std::string salt_and_tag = "$npPSorAomN0hFTw73IozUA$rjd2PBe5+TNaSL25r8eCi5LR1luORicYfowFbSj4Weg";

// Pastes both texts in unchecked, so that malformed ones can be built. With 19 and m=65536,t=2,p=1
// the result equals hash itself.
std::string with_parameters(const std::string& version, const std::string& parameters) {
    return "$argon2id$v=" + version + "$" + parameters + salt_and_tag;
}

// One case: file is the whole content of a setting file, line ends included, and reason the exact
// text expected back. name ends the test's name, so it must be unique and keep to letters, digits
// and underscores.
struct Row {
    const char* name;
    std::string file;
    std::string reason;  // empty when accepted
};

// GoogleTest finds this through Row's namespace; without it a failure would show the struct as raw
// bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Built from hash and salt_and_tag at start-up, so both must stay defined above it. substr(9) cuts
// the nine characters of $argon2id, so that another type can stand before the rest. The largest
// accepted numbers are 2^32-1 for m and t and 2^24-1 for p; 4294967296 is the first value past 32
// bits. A number both too long and malformed, 99999999999x, must be reported as malformed. The s
// suffix keeps the NUL in a literal.
const Row rows[] = {
    {"AsLibsodiumWritesIt", hash + "\n", ""},
    {"Argon2i", "$argon2i" + hash.substr(9), ""},
    {"AroundIt", "\xEF\xBB\xBF \t" + hash + "\t\r\n \n\r\n", ""},
    {"LargestNumbers", with_parameters("19", "m=4294967295,t=4294967295,p=16777215"), ""},
    // Every malformed number is named as that number.
    {"MemoryWithALetter", with_parameters("19", "m=6x,t=2,p=1"), "the memory m is not a decimal number"},
    {"MemoryLetters", with_parameters("19", "m=abc,t=2,p=1"), "the memory m is not a decimal number"},
    {"MemoryWithABlank", with_parameters("19", "m=65536 ,t=2,p=1"), "the memory m is not a decimal number"},
    {"MemoryNegative", with_parameters("19", "m=-1,t=2,p=1"), "the memory m is not a decimal number"},
    {"MemoryEmpty", with_parameters("19", "m=,t=2,p=1"), "the memory m is not a decimal number"},
    {"MemoryOutOfRangeWithALetter", with_parameters("19", "m=99999999999x,t=2,p=1"),
     "the memory m is not a decimal number"},
    {"MemoryOutOfRange", with_parameters("19", "m=4294967296,t=2,p=1"), "the memory m is out of range"},
    {"MemoryLeadingZero", with_parameters("19", "m=065536,t=2,p=1"), "the memory m has a leading zero"},
    {"PassesWithALetter", with_parameters("19", "m=65536,t=2x,p=1"), "the passes t is not a decimal number"},
    {"PassesInHex", with_parameters("19", "m=65536,t=0x2,p=1"), "the passes t is not a decimal number"},
    {"PassesOutOfRange", with_parameters("19", "m=65536,t=4294967296,p=1"), "the passes t is out of range"},
    {"LanesWithALetter", with_parameters("19", "m=65536,t=2,p=1x"), "the lanes p is not a decimal number"},
    {"LanesSigned", with_parameters("19", "m=65536,t=2,p=+1"), "the lanes p is not a decimal number"},
    {"LanesLeadingZero", with_parameters("19", "m=65536,t=2,p=01"), "the lanes p has a leading zero"},
    {"VersionWithALetter", with_parameters("19x", "m=65536,t=2,p=1"), "the version v is not a decimal number"},
    {"VersionInHex", with_parameters("0x13", "m=65536,t=2,p=1"), "the version v is not a decimal number"},
    {"VersionOutOfRange", with_parameters("4294967296", "m=65536,t=2,p=1"), "the version v is out of range"},
    {"VersionOld", with_parameters("16", "m=65536,t=2,p=1"), "unsupported Argon2 version 16"},
    // What is wrong with the form rather than with one number.
    {"ParameterAdded", with_parameters("19", "m=65536,t=2,p=1,k=1"),
     "the parameters must read m=<memory>,t=<passes>,p=<lanes>"},
    {"ParameterMissing", with_parameters("19", "m=65536,t=2"),
     "the parameters must read m=<memory>,t=<passes>,p=<lanes>"},
    {"ParametersUpperCase", with_parameters("19", "M=65536,t=2,p=1"),
     "the parameters must read m=<memory>,t=<passes>,p=<lanes>"},
    {"Limits", with_parameters("19", "m=65536,t=0,p=1"), "the passes t must be at least 1"},
    {"Argon2d", "$argon2d" + hash.substr(9), "Argon2d hashes are not for passwords; make an Argon2id hash"},
    {"Argon2Alone", "$argon2" + hash.substr(9), "is not an Argon2id password hash"},
    {"Truncated", hash.substr(0, hash.size() - 1), "the hash is not valid base64"},
    {"Nul", hash + "\0"s, "the hash is followed by NUL bytes"},
    {"Utf16", "\xFF\xFE" "$\0"s, "is saved as UTF-16; save it as UTF-8"},
    {"SecondLine", hash + "\n#\n", "holds more than one line"},
    {"Empty", "", "is empty"},
};

class Parsed : public testing::TestWithParam<Row> {};

// An empty reason picks the accepting branch. ASSERT ends the test before the lines below ask for
// a value or reason that is not there; its streamed message is evaluated only on failure.
TEST_P(Parsed, GivesTheHashOrTheReason) {
    const auto judged = pwprompt::phc::judge_setting(GetParam().file);
    if (GetParam().reason.empty()) {
        ASSERT_TRUE(judged.accepted()) << judged.reason();
        const std::string& text = judged.value().text;
        // The text must be one unbroken piece of the file: in AroundIt what surrounds the hash is
        // dropped and nothing within it is rewritten.
        EXPECT_NE(GetParam().file.find(text), std::string::npos);
        EXPECT_EQ(text.find_first_of(" \t\r\n"), std::string::npos) << text;
    } else {
        ASSERT_FALSE(judged.accepted()) << judged.value().text;
        EXPECT_EQ(judged.reason(), GetParam().reason);
    }
}

INSTANTIATE_TEST_SUITE_P(Phc, Parsed, testing::ValuesIn(rows), [](const auto& info) { return info.param.name; });

// Three different numbers, so that swapped fields show. 4294967295 fits no signed 32-bit type and
// 16777215 no 16-bit one, so narrowing would show too.
TEST(Phc, NumbersAreReadAsWritten) {
    const auto judged = pwprompt::phc::judge_setting(with_parameters("19", "m=4294967295,t=7,p=16777215"));
    ASSERT_TRUE(judged.accepted()) << judged.reason();
    EXPECT_EQ(judged.value().memory_kib, 4294967295u);
    EXPECT_EQ(judged.value().passes, 7u);
    EXPECT_EQ(judged.value().lanes, 16777215u);
}

}  // namespace
