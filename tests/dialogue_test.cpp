// The dialogue as the person at the keyboard meets it, through pipes. These
// cases also run against the Windows build (see target.hpp).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "process.hpp"
#include "pty.hpp"
#include "target.hpp"
#include "texts.hpp"

namespace {

using namespace std::string_literals;

test::Result dialogue_at(const std::filesystem::path& file, const std::string& input) {
    return test::run(test::Command{test::target().argv, input, test::setting_at(test::target().path(file))});
}

// Runs the target with the setting in a file of its own.
test::Result dialogue(const std::string& setting, const std::string& input, const test::TempDir& dir) {
    return dialogue_at(dir.write("password.hash", setting), input);
}

// Standard output holds the prompt and one result line; after that only
// what the pause command prints, which on Windows is the interpreter's own.
void expect_judged(const test::Result& result, bool accepted) {
    const std::string head = test::text::prompt + test::text::result(accepted) + test::target().line_end();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    ASSERT_EQ(result.out.substr(0, head.size()), head);
    const std::string rest = result.out.substr(head.size());
    if (test::target().windows) {
        EXPECT_EQ(rest.find(test::text::right), std::string::npos);
        EXPECT_EQ(rest.find(test::text::wrong), std::string::npos);
        EXPECT_EQ(rest.find(test::text::prompt), std::string::npos);
    } else {
        EXPECT_EQ(rest, test::text::pause + "\n");
        EXPECT_EQ(result.err, "");
    }
}

struct Case {
    const char* name;
    std::string password;
    std::string input;
    bool accepted;
};

void PrintTo(const Case& value, std::ostream* out) { *out << value.name; }

const std::string long_password(1024, 'k');

const Case cases[] = {
    {"Exact", "583104", "583104\n", true},
    {"ExactAtEndOfInput", "583104", "583104", true},
    {"AfterBlanksTabsAndEmptyLines", "583104", " \t \n\n\t583104\n", true},
    {"AfterEveryWhiteSpaceByte", "583104", "\v\f\r \t\n583104\r\n", true},
    {"FirstWordOfTheLineOnly", "583104", "583104 and more text\n", true},
    {"WordEndsAtTab", "583104", "583104\tnext", true},
    {"ExtraCharacterAttached", "583104", "5831045\n", false},
    {"Prefix", "583104", "58310\n", false},
    {"OneCharacterDiffers", "583104", "583105\n", false},
    {"LaterWordDoesNotCount", "583104", "000000 583104\n", false},
    {"NonAsciiAttached", "583104", "583104\xc3\xa9\n", false},
    {"NonBreakingSpaceIsNoWhiteSpace", "583104", "\xa0" "583104\n", false},
    {"NulInsideWord", "583104", "583\0" "104\n"s, false},
    {"NulAfterWord", "583104", "583104\0\n"s, false},
    {"EndOfInputAtOnce", "583104", "", false},
    {"OnlyWhiteSpace", "583104", " \t\n\r\n\v\f", false},
    {"CaseIsNotFolded", "Secret", "secret\n", false},
    {"NonAsciiPassword", "p\xc3\xa4ss\xe2\x82\xac\xff", "p\xc3\xa4ss\xe2\x82\xac\xff\n", true},
    {"PasswordWithNul", "a\0b"s, "a\0b\n"s, true},
    {"LongestPassword", long_password, long_password + "\n", true},
    {"OneByteTooLong", long_password, long_password + "k\n", false},
    {"VeryLongWord", "583104", std::string(1 << 20, '5') + "\n", false},
};

class Dialogue : public testing::TestWithParam<Case> {};

TEST_P(Dialogue, JudgesTheFirstWord) {
    const test::TempDir dir;
    expect_judged(dialogue(test::cheap_hash(GetParam().password) + "\n", GetParam().input, dir), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Cases, Dialogue, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether a folder on the way to the file is owned by a user other than
// root and this process's, as a checkout of an ordinary user's is to root:
// pwprompt rightly refuses a setting such a user could change.
bool others_could_change(const std::filesystem::path& file) {
    for (auto folder = file.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        struct stat status {};
        if (stat(folder.c_str(), &status) != 0 || (status.st_uid != 0 && status.st_uid != geteuid())) {
            return true;
        }
        if (folder == folder.root_path()) {
            return false;
        }
    }
    return false;
}

// The build's own tree, or where others could change that (root's run in an
// ordinary user's checkout), a copy of it in a folder of this process's,
// its delivered setting included.
TEST(Setting, DeliveredOneInTheProgramsOwnTree) {
    if (*PWPROMPT_SETTING_FIXED != '\0') {
        GTEST_SKIP() << "this build reads " PWPROMPT_SETTING_FIXED "; the install test checks that";
    }
    std::string delivered = test::read_file(PWPROMPT_DELIVERED_PASSWORD_FILE);
    ASSERT_FALSE(delivered.empty());
    std::optional<test::Tree> copy;
    std::vector<std::string> argv = test::target().argv;
    if (!test::target().windows && others_could_change(PWPROMPT_BIN)) {
        copy.emplace();
        argv = {copy->pwprompt.string()};
    }
    test::Command command{argv, delivered, test::setting_at("")};
    expect_judged(test::run(command), true);
    delivered.insert(0, "0");
    command.input = delivered;
    expect_judged(test::run(command), false);
}

TEST(Setting, LineEndIsOptionalAndMayBeCrLf) {
    const std::string hash = test::cheap_hash("583104");
    for (const std::string& setting : {hash, hash + "\r\n"}) {
        const test::TempDir dir;
        expect_judged(dialogue(setting, "583104\n", dir), true);
    }
}

// The password command of the same build writes what the dialogue reads.
TEST(Setting, PasswordCommandSetsWhatTheDialogueAccepts) {
    const test::TempDir dir;
    const auto file = dir.write("password.hash", test::cheap_hash("583104") + "\n");
    const test::Command::Environment environment = test::setting_at(test::target().path(file));
    std::vector<std::string> passwd = test::target().passwd_argv;
    passwd.emplace_back("--stdin");
    const test::Result set = test::run(test::Command{passwd, "n3w-Pass\n", environment});
    ASSERT_EQ(set.exit_code, 0) << set.err;
    expect_judged(test::run(test::Command{test::target().argv, "n3w-Pass\n", environment}), true);
    expect_judged(test::run(test::Command{test::target().argv, "583104\n", environment}), false);
}

// On a terminal, or a console that Wine shows on one, the typed word never
// appears on the screen and the result still does.
TEST(Console, TypedWordIsNotShown) {
    const test::TempDir dir;
    const auto file = dir.write("password.hash", test::cheap_hash("583104") + "\n");
    test::Pty pty(test::Command{test::target().argv, "", test::setting_at(test::target().path(file))});
    pty.read_until(test::text::prompt);
    // Natively the program's own mode; under Wine, its console taking the
    // terminal over.
    ASSERT_TRUE(pty.wait_for_mode(test::echo_off));
    pty.type("583104\r");
    pty.read_until(test::text::right);
    pty.read_until(test::text::pause_begins);
    pty.type("x");
    pty.read_to_end();
    EXPECT_EQ(pty.text().find("583104"), std::string::npos) << pty.screen();
}

struct Broken {
    const char* name;
    std::string setting;  // "<none>" for no file, "<dir>" for a folder, else the file's content
    const char* reason;
    const char* words = "";  // when the reason is the system's own: what the line must still hold
};

void PrintTo(const Broken& value, std::ostream* out) { *out << value.name; }

const Broken broken_settings[] = {
    {"Missing", "<none>", nullptr, "; set one with pwprompt-passwd, or name one in PWPROMPT_HASH_FILE"},
    {"Folder", "<dir>", "is a directory"},
    {"FarTooLong", "$argon2id$" + std::string(100000, 'a'), "is too long to be a password hash"},
};

// Fails closed before any prompt: one line on standard error, status 1.
void expect_refused(const test::Result& result, const std::string& file, const std::string& reason_words) {
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    const std::string head = "pwprompt: " + test::target().path(file) + ": ";
    ASSERT_EQ(result.err.substr(0, head.size()), head) << result.err;
    const std::string line_end = test::target().line_end();
    ASSERT_GE(result.err.size(), head.size() + line_end.size());
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line only: " << result.err;
    EXPECT_NE(result.err.find(reason_words, head.size()), std::string::npos) << result.err;
}

class BrokenSetting : public testing::TestWithParam<Broken> {};

TEST_P(BrokenSetting, StopsBeforeThePrompt) {
    const test::TempDir dir;
    const auto file = dir.path() / "password.hash";
    if (GetParam().setting == "<dir>") {
        std::filesystem::create_directory(file);
    } else if (GetParam().setting != "<none>") {
        dir.write("password.hash", GetParam().setting);
    }
    test::Command command{test::target().argv, "583104\n", test::setting_at(test::target().path(file))};
    const test::Result result = test::run(command);
    expect_refused(result, file.string(), GetParam().reason == nullptr ? GetParam().words : GetParam().reason);
    if (GetParam().reason != nullptr) {
        EXPECT_EQ(result.err, "pwprompt: " + test::target().path(file) + ": " + GetParam().reason +
                                  test::target().line_end());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenSetting, testing::ValuesIn(broken_settings),
                         [](const auto& info) { return std::string(info.param.name); });

// A PHC string split into its fields, so that a case can edit one of them.
struct Phc {
    std::string version, memory, passes, lanes, salt, hash;

    explicit Phc(const std::string& text) {
        std::vector<std::string> fields;
        std::size_t at = 0;
        for (std::size_t next; (next = text.find_first_of("$,", at)) != std::string::npos; at = next + 1) {
            fields.push_back(text.substr(at, next - at));
        }
        fields.push_back(text.substr(at));
        // "", "argon2id", "v=19", "m=8", "t=1", "p=1", salt, hash
        version = fields.at(2).substr(2);
        memory = fields.at(3).substr(2);
        passes = fields.at(4).substr(2);
        lanes = fields.at(5).substr(2);
        salt = fields.at(6);
        hash = fields.at(7);
    }
    std::string params() const { return "m=" + memory + ",t=" + passes + ",p=" + lanes; }
    std::string text() const { return "$argon2id$v=" + version + "$" + params() + "$" + salt + "$" + hash; }
};

std::string base64(const unsigned char* bytes, std::size_t size) {
    std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
    text.resize(text.find('\0'));
    return text;
}

// Longer than libsodium's own strings: a 64-byte hash, as other tools write
// them, made with libsodium's raw Argon2id at its cheapest limits.
std::string long_hash(const std::string& password) {
    unsigned char salt[crypto_pwhash_SALTBYTES];
    unsigned char hash[64];
    randombytes_buf(salt, sizeof salt);
    if (crypto_pwhash(hash, sizeof hash, password.data(), password.size(), salt, crypto_pwhash_OPSLIMIT_MIN,
                      crypto_pwhash_MEMLIMIT_MIN, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        throw std::runtime_error("crypto_pwhash");
    }
    return "$argon2id$v=19$m=" + std::to_string(crypto_pwhash_MEMLIMIT_MIN / 1024) +
           ",t=" + std::to_string(crypto_pwhash_OPSLIMIT_MIN) + ",p=1$" + base64(salt, sizeof salt) + "$" +
           base64(hash, sizeof hash);
}

// The encodings Windows editors offer besides UTF-8, for ASCII text.
std::string wide(const std::string& text, std::size_t width, bool big_endian, bool mark) {
    std::string out;
    auto put = [&](unsigned code) {
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t shift = 8 * (big_endian ? width - 1 - i : i);
            out += static_cast<char>((code >> shift) & 0xFF);
        }
    };
    if (mark) {
        put(0xFEFF);
    }
    for (unsigned char c : text) {
        put(c);
    }
    return out;
}

// Half the machine's memory, at most 4 GiB, in KiB: what one answer may use.
// A 32-bit build, which can count on 2 GiB of address space, allows 1 GiB.
std::uint64_t memory_limit_kib() {
    const std::uint64_t physical = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                                   static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
    return std::min<std::uint64_t>(test::target().pointer_bytes < 8 ? 1u << 20 : 4u << 20, physical / 2 / 1024);
}

std::string kib_text(std::uint64_t kib) {
    return kib % 1024 == 0 ? std::to_string(kib / 1024) + " MiB" : std::to_string(kib) + " KiB";
}

const std::string bom = "\xEF\xBB\xBF";

// Filled with empty lines to that many bytes.
std::string padded(std::string text, std::size_t size) {
    text.resize(size, '\n');
    return text;
}

enum class Judged {
    right,    // the right password is accepted
    prompts,  // accepted, but not hashed: nothing typed (the edited hash would not match, or costs too much)
    refused,
};

struct SettingCase {
    const char* name;
    std::function<std::string(Phc)> file;  // from the hash's fields to the file's bytes
    Judged judged;
    std::string reason_words = "";
};

void PrintTo(const SettingCase& value, std::ostream* out) { *out << value.name; }

Phc& edit(Phc& phc, std::string Phc::*field, std::string value) {
    phc.*field = std::move(value);
    return phc;
}

// Edits one field of the hash and writes that as the file, with a line end.
std::function<std::string(Phc)> with(std::string Phc::*field, std::string value) {
    return [=](Phc phc) { return edit(phc, field, value).text() + "\n"; };
}

std::function<std::string(Phc)> cost(std::uint64_t memory_kib, std::uint64_t passes) {
    return [=](Phc phc) {
        edit(phc, &Phc::memory, std::to_string(memory_kib));
        return edit(phc, &Phc::passes, std::to_string(passes)).text() + "\n";
    };
}

const std::uint64_t limit_kib = memory_limit_kib();
const std::string no_memory_over = "per answer; at most " + kib_text(limit_kib) + " is allowed";

const SettingCase setting_cases[] = {
    // What editors write around the hash.
    {"LineEnd", [](Phc h) { return h.text() + "\n"; }, Judged::right},
    {"NoLineEnd", [](Phc h) { return h.text(); }, Judged::right},
    {"CrLf", [](Phc h) { return h.text() + "\r\n"; }, Judged::right},
    {"Utf8ByteOrderMark", [](Phc h) { return bom + h.text() + "\r\n"; }, Judged::right},
    {"BlanksAndTabsAround", [](Phc h) { return " \t " + h.text() + "\t \r\n"; }, Judged::right},
    {"BlankLinesAfter", [](Phc h) { return h.text() + "\n\n \t\n\r\n\t"; }, Judged::right},
    {"AllOfThem", [](Phc h) { return bom + "\t" + h.text() + " \r\n \r\n\r\n"; }, Judged::right},
    {"BlankLinesToTheLargestSize", [](Phc h) { return padded(h.text() + "\n", 65536); }, Judged::right},
    {"BlankLinesOneByteOver", [](Phc h) { return padded(h.text() + "\n", 65537); }, Judged::refused,
     "is too long to be a password hash"},
    {"TwoByteOrderMarks", [](Phc h) { return bom + bom + h.text() + "\n"; }, Judged::refused,
     "is not an Argon2id password hash"},
    {"CommentAfter", [](Phc h) { return h.text() + " # set by root\n"; }, Judged::refused,
     "the hash is followed by other text"},
    {"CharacterAttached", [](Phc h) { return h.text() + "#\n"; }, Judged::refused,
     "the hash is followed by other text"},
    {"DollarAfter", [](Phc h) { return h.text() + "$\n"; }, Judged::refused, "the hash is followed by other text"},
    {"NoBreakSpaceAfter", [](Phc h) { return h.text() + "\xC2\xA0\n"; }, Judged::refused,
     "the hash is followed by other text"},
    {"VerticalTabAfter", [](Phc h) { return h.text() + "\v\n"; }, Judged::refused,
     "the hash is followed by other text"},
    {"NulAfter", [](Phc h) { return h.text() + "\0\n"s; }, Judged::refused, "the hash is followed by NUL bytes"},
    // A program that wrote the whole of libsodium's buffer for the string.
    {"NulsToTheEndOfABuffer", [](Phc h) { return h.text() + std::string(40, '\0'); }, Judged::refused,
     "the hash is followed by NUL bytes"},
    {"EmptyLineBefore", [](Phc h) { return "\n" + h.text() + "\n"; }, Judged::refused,
     "has an empty line before the hash"},
    {"TwoLines", [](Phc h) { return h.text() + "\n" + h.text() + "\n"; }, Judged::refused, "holds more than one line"},
    {"SecondLineAfterBlankOne", [](Phc h) { return h.text() + "\n\nx\n"; }, Judged::refused,
     "holds more than one line"},
    {"CrAloneEndsALine", [](Phc h) { return h.text() + "\r" + h.text() + "\n"; }, Judged::refused,
     "holds more than one line"},
    {"Empty", [](Phc) { return ""s; }, Judged::refused, "is empty"},
    {"OnlyLineEnd", [](Phc) { return "\n"s; }, Judged::refused, "is empty"},
    {"OnlyBlanksAndMark", [](Phc) { return bom + " \t\r\n\n"; }, Judged::refused, "is empty"},
    {"Utf16LittleEndian", [](Phc h) { return wide(h.text() + "\r\n", 2, false, true); }, Judged::refused,
     "is saved as UTF-16; save it as UTF-8"},
    {"Utf16BigEndian", [](Phc h) { return wide(h.text() + "\r\n", 2, true, true); }, Judged::refused,
     "is saved as UTF-16; save it as UTF-8"},
    {"Utf16WithoutMark", [](Phc h) { return wide(h.text(), 2, false, false); }, Judged::refused,
     "is saved as UTF-16; save it as UTF-8"},
    {"Utf16BigEndianWithoutMark", [](Phc h) { return wide(h.text(), 2, true, false); }, Judged::refused,
     "is saved as UTF-16; save it as UTF-8"},
    {"Utf32LittleEndian", [](Phc h) { return wide(h.text() + "\n", 4, false, true); }, Judged::refused,
     "is saved as UTF-32; save it as UTF-8"},
    {"Utf32BigEndian", [](Phc h) { return wide(h.text() + "\n", 4, true, true); }, Judged::refused,
     "is saved as UTF-32; save it as UTF-8"},
    {"Utf32WithoutMark", [](Phc h) { return wide(h.text(), 4, false, false); }, Judged::refused,
     "is saved as UTF-32; save it as UTF-8"},
    {"Utf32BigEndianWithoutMark", [](Phc h) { return wide(h.text(), 4, true, false); }, Judged::refused,
     "is saved as UTF-32; save it as UTF-8"},
    // Not a PHC string for Argon2id or Argon2i.
    {"PasswordInTheClear", [](Phc) { return "583104\n"s; }, Judged::refused, "is not an Argon2id password hash"},
    // Read as Argon2i, whose hash of the password this is not.
    {"Argon2iName", [](Phc h) { return "$argon2i" + h.text().substr(9) + "\n"; }, Judged::prompts},
    {"Argon2dName", [](Phc h) { return "$argon2d" + h.text().substr(9) + "\n"; }, Judged::refused,
     "Argon2d hashes are not for passwords; make an Argon2id hash"},
    {"AlgorithmInCapitals", [](Phc h) { return "$Argon2id" + h.text().substr(9) + "\n"; }, Judged::refused,
     "is not an Argon2id password hash"},
    {"OnlyTheDollars", [](Phc h) { return "$argon2id$$$$" + h.hash + "\n"; }, Judged::refused,
     "the version field v=19 is missing"},
    {"NoVersion", [](Phc h) { return "$argon2id$" + h.params() + "$" + h.salt + "$" + h.hash + "\n"; },
     Judged::refused, "the version field v=19 is missing"},
    {"OldVersion", with(&Phc::version, "16"), Judged::refused, "unsupported Argon2 version 16"},
    {"VersionInHex", with(&Phc::version, "0x13"), Judged::refused, "the version v is not a decimal number"},
    {"VersionLeadingZero", with(&Phc::version, "019"), Judged::refused, "the version v has a leading zero"},
    {"MemoryLeadingZero", [](Phc h) { return edit(h, &Phc::memory, "0" + h.memory).text() + "\n"; },
     Judged::refused, "the memory m has a leading zero"},
    {"MemorySigned", [](Phc h) { return edit(h, &Phc::memory, "+" + h.memory).text() + "\n"; }, Judged::refused,
     "the memory m is not a decimal number"},
    {"MemoryOver32Bits", with(&Phc::memory, "4294967296"), Judged::refused, "the memory m is out of range"},
    {"PassesEmpty", with(&Phc::passes, ""), Judged::refused, "the passes t is not a decimal number"},
    {"MemoryWithALetter", with(&Phc::memory, "6x"), Judged::refused, "the memory m is not a decimal number"},
    {"PassesZero", with(&Phc::passes, "0"), Judged::refused, "the passes t must be at least 1"},
    {"LanesZero", with(&Phc::lanes, "0"), Judged::refused, "the lanes p must be from 1 to 16777215"},
    {"LanesOverArgon2sLimit", with(&Phc::lanes, "16777216"), Judged::refused,
     "the lanes p must be from 1 to 16777215"},
    {"MemoryBelowEightKiBPerLane", [](Phc h) { return edit(h, &Phc::lanes, "2").text() + "\n"; },
     Judged::refused, "is below Argon2's least, 8 KiB for each of the 2 lanes"},
    {"MemoryZero", with(&Phc::memory, "0"), Judged::refused,
     "the memory m=0 is below Argon2's least, 8 KiB for its 1 lane"},
    {"ParametersReordered",
     [](Phc h) { return "$argon2id$v=19$t=" + h.passes + ",m=" + h.memory + ",p=1$" + h.salt + "$" + h.hash; },
     Judged::refused, "the parameters must read m=<memory>,t=<passes>,p=<lanes>"},
    {"ParameterAdded", with(&Phc::lanes, "1,k=AAAA"), Judged::refused,
     "the parameters must read m=<memory>,t=<passes>,p=<lanes>"},
    {"NoHashField", [](Phc h) { return "$argon2id$v=19$" + h.params() + "$" + h.salt + "\n"; }, Judged::refused,
     "the hash field is missing"},
    {"FieldAdded", [](Phc h) { return h.text() + "$" + h.hash + "\n"; }, Judged::refused,
     "the hash is followed by other text"},
    {"SaltPadded", [](Phc h) { return edit(h, &Phc::salt, h.salt + "==").text() + "\n"; }, Judged::refused,
     "the salt has base64 padding (=), which Argon2 hashes leave out"},
    {"SaltUrlAlphabet", with(&Phc::salt, "AAAAAAAAAAA-AAAAAAAAAA"), Judged::refused,
     "the salt is not valid base64"},
    {"SaltWithUnusedBitsSet", with(&Phc::salt, "AAAAAAAAAAAAAAAAAAAAAB"), Judged::refused,
     "the salt is not valid base64"},
    {"SaltOfElevenWithUnusedBitsSet", with(&Phc::salt, "AAAAAAAAAAB"), Judged::refused,
     "the salt is not valid base64"},
    {"SaltOfImpossibleLength", with(&Phc::salt, "AAAAAAAAA"), Judged::refused, "the salt is not valid base64"},
    {"SaltEmpty", with(&Phc::salt, ""), Judged::refused, "the salt is 0 bytes; at least 8 are needed"},
    {"SaltSevenBytes", with(&Phc::salt, "AAAAAAAAAA"), Judged::refused, "the salt is 7 bytes; at least 8 are needed"},
    {"SaltEightBytes", with(&Phc::salt, "AAAAAAAAAAA"), Judged::prompts},
    {"HashFifteenBytes", with(&Phc::hash, "AAAAAAAAAAAAAAAAAAAA"), Judged::refused,
     "the hash is 15 bytes; at least 16 are needed"},
    {"HashSixteenBytes", with(&Phc::hash, "AAAAAAAAAAAAAAAAAAAAAA"), Judged::prompts},
    {"HashEmpty", with(&Phc::hash, ""), Judged::refused, "the hash is 0 bytes; at least 16 are needed"},
    {"HashPadded", [](Phc h) { return edit(h, &Phc::hash, h.hash + "=").text() + "\n"; }, Judged::refused,
     "the hash has base64 padding (=), which Argon2 hashes leave out"},
    {"HashUrlAlphabet", [](Phc h) { return edit(h, &Phc::hash, h.hash + "-_").text() + "\n"; }, Judged::refused,
     "the hash is not valid base64"},
    {"AnyLanes", with(&Phc::lanes, "1"), Judged::right},
    // What one answer may cost: memory, and memory times passes.
    {"MemoryAtTheLimit", cost(limit_kib, 1), Judged::prompts},
    {"MemoryJustOverTheLimit", cost(limit_kib + 1, 1), Judged::refused,
     "asks for " + kib_text(limit_kib + 1) + " " + no_memory_over},
    {"SixteenGiB", cost(16 << 20, 1), Judged::refused, "asks for 16384 MiB " + no_memory_over},
    {"WorkAtTheLimit", cost(1 << 20, 32), Judged::prompts},
    {"WorkJustOverTheLimit", cost((1 << 19) + 1, 64), Judged::refused,
     "asks for 64 passes over 524289 KiB per answer, 33554496 KiB in all; at most 32768 MiB in all is allowed"},
    {"OnePassTooMany", cost(1 << 20, 33), Judged::refused,
     "asks for 33 passes over 1024 MiB per answer, 33792 MiB in all; at most 32768 MiB in all is allowed"},
    {"MostPasses", cost(8, 4294967295u), Judged::refused, "in all; at most 32768 MiB in all is allowed"},
};

// Each case for a hash in libsodium's own form and for a longer one.
class SettingFile : public testing::TestWithParam<std::tuple<SettingCase, bool>> {};

TEST_P(SettingFile, IsJudgedWholeBeforeThePrompt) {
    const auto& [row, longer] = GetParam();
    const Phc phc(longer ? long_hash("583104") : test::cheap_hash("583104"));
    const test::TempDir dir;
    const auto file = dir.write("password.hash", row.file(phc));
    const std::string input = row.judged == Judged::right ? "583104\n" : "";
    const test::Result result = dialogue_at(file, input);
    if (row.judged == Judged::refused) {
        expect_refused(result, file.string(), row.reason_words);
    } else if (row.judged == Judged::prompts && test::target().windows && result.exit_code == 1) {
        // A 32-bit process may find no 1 GiB in one piece (under Wine, about
        // 600 MiB), and libsodium would then judge the right password wrong.
        expect_refused(result, file.string(), "per answer; this process may use only ");
    } else {
        expect_judged(result, row.judged == Judged::right);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingFile, testing::Combine(testing::ValuesIn(setting_cases), testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Long" : "_Short");
                         });

// Hashes made at test time by other tools, with more lanes, longer salts and
// longer hashes than libsodium writes.
struct Tool {
    const char* name;
    const char* command;  // prints a PHC string for the password 583104
    bool required;        // installed by scripts/setup
    const char* kind = "$argon2id$";
    const char* refused = nullptr;  // the reason, for a kind that is not accepted
    std::string (*made)() = nullptr;  // in this process instead of by the command
};

// Argon2i at its cheapest limits, which libsodium's verify accepts as well.
std::string libsodium_argon2i() {
    char hash[crypto_pwhash_STRBYTES];
    if (sodium_init() < 0 || crypto_pwhash_str_alg(hash, "583104", 6, crypto_pwhash_argon2i_OPSLIMIT_MIN,
                              crypto_pwhash_argon2i_MEMLIMIT_MIN, crypto_pwhash_ALG_ARGON2I13) != 0) {
        throw std::runtime_error("crypto_pwhash_str_alg");
    }
    return hash;
}

void PrintTo(const Tool& value, std::ostream* out) { *out << value.name; }

const Tool tools[] = {
    {"Argon2Command", "printf %s 583104 | argon2 \"$(head -c 24 /dev/urandom | base64)\" -id -t 1 -m 6 -p 4 -l 64 -e",
     true},
    // Without -id, Debian's argon2 command makes Argon2i.
    {"Argon2CommandArgon2i",
     "printf %s 583104 | argon2 \"$(head -c 24 /dev/urandom | base64)\" -t 3 -m 6 -p 2 -l 32 -e", true, "$argon2i$"},
    {"Argon2CommandArgon2d",
     "printf %s 583104 | argon2 \"$(head -c 24 /dev/urandom | base64)\" -d -t 1 -m 6 -p 1 -e", true, "$argon2d$",
     "Argon2d hashes are not for passwords; make an Argon2id hash"},
    {"LibsodiumArgon2i", "", true, "$argon2i$", nullptr, libsodium_argon2i},
    {"Python", "/usr/bin/python3 -c 'import argon2; print(argon2.PasswordHasher(time_cost=1, memory_cost=64, "
               "parallelism=2, hash_len=32, salt_len=24).hash(\"583104\"))' 2>/dev/null",
     false},
    {"Php", "php -r 'echo password_hash(\"583104\", PASSWORD_ARGON2ID, "
            "[\"memory_cost\" => 64, \"time_cost\" => 1, \"threads\" => 1]);' 2>/dev/null",
     false},
};

std::string output_of(const char* command) {
    std::string out;
    if (FILE* pipe = popen(command, "r")) {
        char buffer[256];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, n);
        }
        pclose(pipe);
    }
    return out.substr(0, out.find('\n'));
}

class ToolMadeHash : public testing::TestWithParam<Tool> {};

TEST_P(ToolMadeHash, JudgesTheAnswer) {
    const std::string hash = GetParam().made != nullptr ? GetParam().made() : output_of(GetParam().command);
    if (hash.rfind(GetParam().kind, 0) != 0) {
        ASSERT_FALSE(GetParam().required) << GetParam().command << " printed: " << hash;
        GTEST_SKIP() << GetParam().name << " cannot make an Argon2id hash here";
    }
    const test::TempDir dir;
    const auto file = dir.write("password.hash", hash + "\n");
    if (GetParam().refused != nullptr) {
        expect_refused(dialogue_at(file, "583104\n"), file.string(), GetParam().refused);
        return;
    }
    expect_judged(dialogue_at(file, "583104\n"), true);
    expect_judged(dialogue_at(file, "583105\n"), false);
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolMadeHash, testing::ValuesIn(tools),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Typing on a console, with letters from beyond ASCII. The terminal sends
// UTF-8; a Windows console under Wine takes it in as characters and keeps
// its own default code page, which holds few of them. Whichever way a
// password is set, the same letters typed or piped must match it, and a
// word that the code page would have read alike must not.
namespace {

struct Spelling {
    const char* name;
    std::string password;
    std::string look_alike;  // what the console's code page would make of it
    // Typed before either word at pwprompt's prompt, which skips blanks
    // before a word. Not at pwprompt-passwd's, where they would be part of
    // the password: its line is the password alone.
    std::string blanks_before = "";
};

void PrintTo(const Spelling& value, std::ostream* out) { *out << value.name; }

const Spelling spellings[] = {
    {"InTheCodePage", "p\xc3\xa4sswort", "passwort"},
    {"BestFitInTheCodePage", "s\xc3\xb8ren", "soren"},
    {"OutsideTheCodePage", "\xe5\xaf\x86\xe7\xa0\x81", "\xe6\x97\xa5\xe6\x9c\xac"},
    {"OutsideTheCodePageAsTyped", "\xe5\xaf\x86\xe7\xa0\x81", "??"},
    {"BeyondUtf16sFirstPlane", "\xf0\x9d\x84\x9e-clef", "?-clef"},
    // The console is read 1027 UTF-16 units at a time: the blanks put the
    // pair's first unit last in the first read, and its second in the next.
    {"PairAcrossReads", std::string(254, 'a') + "\xf0\x9d\x84\x9e", std::string(254, 'a') + "?",
     std::string(1026 - 254, ' ')},
    // The longest password, 1024 bytes in 1023 units, and its line end
    // come in one read: a line of the longest password never reaches the
    // end of a read, where the console host may drop keys.
    {"LongestInOneRead", std::string(1022, 'a') + "\xc3\xa9", std::string(1022, 'a') + "e"},
};

// The terminal's own encoding; the console's code page is left at Wine's default.
test::Command::Environment on_utf8_terminal(const std::filesystem::path& setting) {
    auto environment = test::setting_at(test::target().path(setting));
    environment.emplace_back("LANG", "C.UTF-8");
    return environment;
}

// Types the word at the prompt and returns the result line's word.
std::string typed(const std::string& word, const std::filesystem::path& setting, const std::string& before = "") {
    test::Pty pty(test::Command{test::target().argv, "", on_utf8_terminal(setting)});
    pty.read_until(test::text::prompt);
    EXPECT_TRUE(pty.wait_for_mode(test::echo_off));
    pty.type(before + word + "\r");
    pty.read_until(test::text::pause_begins);
    pty.type("x");
    pty.read_to_end();
    const std::string text = pty.text();
    EXPECT_EQ(text.find(word), std::string::npos) << "typing shown: " << pty.screen();
    return text.find(test::text::right) != std::string::npos   ? test::text::right
           : text.find(test::text::wrong) != std::string::npos ? test::text::wrong
                                                                : pty.screen();
}

class ConsoleText : public testing::TestWithParam<Spelling> {};

TEST_P(ConsoleText, SetByPipeMatchesTheSameTyping) {
    const test::TempDir dir;
    const auto setting = dir.write("password.hash", test::cheap_hash(GetParam().password) + "\n");
    EXPECT_EQ(typed(GetParam().password, setting, GetParam().blanks_before), test::text::right);
    EXPECT_EQ(typed(GetParam().look_alike, setting, GetParam().blanks_before), test::text::wrong);
}

TEST_P(ConsoleText, SetOnTheConsoleMatchesTheSamePiped) {
    const test::TempDir dir;
    const auto setting = dir.write("password.hash", test::cheap_hash("583104") + "\n");
    const auto environment = on_utf8_terminal(setting);
    {
        test::Pty pty(test::Command{test::target().passwd_argv, "", environment});
        for (const auto* prompt_text : {&test::text::new_password, &test::text::retype}) {
            pty.read_until(*prompt_text);
            ASSERT_TRUE(pty.wait_for_mode(test::echo_off));
            pty.type(GetParam().password + "\r");
        }
        pty.read_until(test::text::changed);
        if (test::target().windows) {
            // A console of its own, as on a double-click: the result stays
            // until a key is pressed.
            pty.read_until(test::text::pause_begins);
            pty.type("x");
        }
        pty.read_to_end();
        const int status = pty.wait();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pty.screen();
    }
    const auto piped = [&](const std::string& word) {
        return test::run(test::Command{test::target().argv, word + "\n", environment});
    };
    expect_judged(piped(GetParam().password), true);
    expect_judged(piped(GetParam().look_alike), false);
    expect_judged(piped("583104"), false);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleText, testing::ValuesIn(spellings),
                         [](const auto& info) { return std::string(info.param.name); });

// The error line on the console shows a path's letters as they are, in the
// spelling of the platform.
TEST(ConsoleErrors, PathIsShownAsSpelled) {
    const test::TempDir dir;
    const auto folder = dir.path() / "J\xc3\xbcrgen M\xc3\xbcller \xe5\xaf\x86";
    std::filesystem::create_directory(folder);
    test::Pty pty(test::Command{test::target().argv, "", on_utf8_terminal(folder / "password.hash")});
    const std::string shown = test::target().windows ? "\\J\xc3\xbcrgen M\xc3\xbcller \xe5\xaf\x86\\password.hash: "
                                                      : "/J\xc3\xbcrgen M\xc3\xbcller \xe5\xaf\x86/password.hash: ";
    pty.read_until(shown);
    if (test::target().windows) {
        // Wine gives a program started from a terminal a console of its own,
        // as a double-click does: it waits for a key before its window goes.
        pty.read_until(test::text::pause_begins);
        pty.type("x");
    }
    pty.read_to_end();
    const int status = pty.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << pty.screen();
    EXPECT_EQ(pty.text().find(test::text::prompt), std::string::npos);
}

// Started by the command interpreter, which keeps the console open, the
// program ends at once on an error.
TEST(ConsoleErrors, NoWaitUnderTheInterpreter) {
    if (!test::target().windows) {
        GTEST_SKIP() << "the command interpreter's console is Windows'";
    }
    const test::TempDir dir;
    std::vector<std::string> argv = test::target().argv;
    argv.back() = test::target().path(argv.back());
    argv.insert(argv.end() - 1, {"cmd", "/c"});
    test::Pty pty(test::Command{argv, "", on_utf8_terminal(dir.path() / "password.hash")});
    pty.read_until("password.hash: ");
    pty.read_to_end();
    EXPECT_EQ(pty.text().find(test::text::pause_begins), std::string::npos) << pty.screen();
    const int status = pty.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << pty.screen();
}

}  // namespace
