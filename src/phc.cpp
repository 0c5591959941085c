#include "phc.hpp"

#include <optional>
#include <utility>

namespace pwprompt::phc {
namespace {

// Argon2's own limits (RFC 9106), and the least salt and hash libsodium makes.
constexpr std::uint32_t argon2_version = 19;  // 0x13
constexpr std::uint32_t max_lanes = 0xFFFFFF;
constexpr std::uint32_t min_kib_per_lane = 8;
constexpr std::size_t min_salt_bytes = 8;
constexpr std::size_t min_hash_bytes = 16;
constexpr std::uint64_t max_field_bytes = 0xFFFFFFFF;

const std::string parameters_form = "the parameters must read m=<memory>,t=<passes>,p=<lanes>";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// The standard alphabet; nothing for a byte outside it, '=' included.
std::optional<unsigned> base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0' + 52);
    if (c == '+') return 62u;
    if (c == '/') return 63u;
    return std::nullopt;
}

// The decoded size of unpadded base64 that decodes to one byte string only:
// no length of 1 modulo 4, and the unused low bits of the last character
// zero, as libsodium's decoder demands. Nothing when it is not such base64.
std::optional<std::uint64_t> base64_bytes(std::string_view field) {
    unsigned last = 0;
    for (char c : field) {
        const auto value = base64_value(c);
        if (!value) {
            return std::nullopt;
        }
        last = *value;
    }
    const std::size_t tail = field.size() % 4;
    const unsigned unused_bits = tail == 2 ? 4 : tail == 3 ? 2 : 0;
    if (tail == 1 || (last & ((1u << unused_bits) - 1)) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(field.size() / 4 * 3 + (tail == 0 ? 0 : tail - 1));
}

// Walks the PHC string from left to right; each step gives what it read, or
// why it could not.
class Reader {
public:
    explicit Reader(std::string_view text) : rest_(text) {}

    bool take(std::string_view literal) {
        if (!starts_with(rest_, literal)) {
            return false;
        }
        rest_.remove_prefix(literal.size());
        return true;
    }

    // Decimal, no sign, no leading zeros, within 32 bits: the whole of what
    // comes before the next ',' or '$', so that a number with anything
    // attached is refused as that number, named by what.
    Verdict<std::uint32_t> number(const std::string& what) {
        const std::string_view digits = rest_.substr(0, rest_.find_first_of(",$"));
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
            return Refusal{what + " is not a decimal number"};
        }
        std::uint64_t sum = 0;
        for (const char digit : digits) {
            sum = sum * 10 + static_cast<std::uint64_t>(digit - '0');
            if (sum > 0xFFFFFFFF) {
                return Refusal{what + " is out of range"};
            }
        }
        if (digits.size() > 1 && digits[0] == '0') {
            return Refusal{what + " has a leading zero"};
        }
        rest_.remove_prefix(digits.size());
        return static_cast<std::uint32_t>(sum);
    }

    // Up to the next '$', which stays unread; nothing when there is none.
    std::optional<std::string_view> field() {
        const auto end = rest_.find('$');
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view out = rest_.substr(0, end);
        rest_.remove_prefix(end);
        return out;
    }

    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

std::optional<std::string> check_limits(const Argon2& hash) {
    if (hash.passes < 1) {
        return "the passes t must be at least 1";
    }
    if (hash.lanes < 1 || hash.lanes > max_lanes) {
        return "the lanes p must be from 1 to " + std::to_string(max_lanes);
    }
    if (hash.memory_kib < static_cast<std::uint64_t>(min_kib_per_lane) * hash.lanes) {
        const std::string per_lane = hash.lanes == 1 ? " KiB for its 1 lane"
                                                     : " KiB for each of the " + std::to_string(hash.lanes) + " lanes";
        return "the memory m=" + std::to_string(hash.memory_kib) + " is below Argon2's least, " +
               std::to_string(min_kib_per_lane) + per_lane;
    }
    return std::nullopt;
}

std::size_t base64_length(std::string_view text) {
    std::size_t length = 0;
    while (length < text.size() && base64_value(text[length])) {
        ++length;
    }
    return length;
}

// Encoders for other uses pad to whole groups of four; Argon2's strings never do.
bool is_padded(std::string_view field) { return field.substr(base64_length(field), 1) == "="; }

std::string padding_reason(const std::string& what) {
    return what + " has base64 padding (=), which Argon2 hashes leave out";
}

// Why the field is no base64 of at least that many bytes, if it is not.
std::optional<std::string> field_refusal(std::string_view field, const std::string& what, std::size_t least) {
    if (is_padded(field)) {
        return padding_reason(what);
    }
    const auto bytes = base64_bytes(field);
    if (!bytes) {
        return what + " is not valid base64";
    }
    if (*bytes > max_field_bytes) {
        return what + " is longer than Argon2 allows";
    }
    const auto size = static_cast<std::size_t>(*bytes);
    if (size < least) {
        return what + " is " + std::to_string(size) + " bytes; at least " + std::to_string(least) + " are needed";
    }
    return std::nullopt;
}

// A hash whose base64 ends early and well, before a byte that is not base64
// at all, is whole: what comes after it is the fault. The URL alphabet's
// two letters are base64 gone wrong instead.
std::optional<std::string> trailing_reason(std::string_view tag) {
    const std::size_t length = base64_length(tag);
    const std::string_view after = tag.substr(length);
    if (length == 0 || after.empty() || after[0] == '-' || after[0] == '_' || after[0] == '=' ||
        !base64_bytes(tag.substr(0, length))) {
        return std::nullopt;
    }
    const bool only_nuls = after.find_first_not_of('\0') == std::string_view::npos;
    return only_nuls ? "the hash is followed by NUL bytes" : "the hash is followed by other text";
}

Judgement parse(std::string_view text) {
    Argon2 hash;
    Reader reader(text);
    if (reader.take("$argon2d$")) {
        return Refusal{"Argon2d hashes are not for passwords; make an Argon2id hash"};
    }
    // libsodium tells Argon2i from Argon2id by the name, as it verifies.
    if (!reader.take("$argon2id$") && !reader.take("$argon2i$")) {
        return Refusal{"is not an Argon2id password hash"};
    }
    if (!reader.take("v=")) {
        return Refusal{"the version field v=19 is missing"};
    }
    const auto version = reader.number("the version v");
    if (!version.accepted()) {
        return version.refusal();
    }
    if (version.value() != argon2_version) {
        return Refusal{"unsupported Argon2 version " + std::to_string(version.value())};
    }
    const std::pair<const char*, std::uint32_t*> parameters[] = {
        {"$m=", &hash.memory_kib}, {",t=", &hash.passes}, {",p=", &hash.lanes}};
    const char* names[] = {"the memory m", "the passes t", "the lanes p"};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!reader.take(parameters[i].first)) {
            return Refusal{parameters_form};
        }
        const auto value = reader.number(names[i]);
        if (!value.accepted()) {
            return value.refusal();
        }
        *parameters[i].second = value.value();
    }
    if (!reader.take("$")) {
        return Refusal{parameters_form};
    }
    const auto salt = reader.field();
    if (!salt) {
        return Refusal{"the hash field is missing"};
    }
    reader.take("$");
    if (auto why = check_limits(hash)) {
        return Refusal{std::move(*why)};
    }
    if (auto why = field_refusal(*salt, "the salt", min_salt_bytes)) {
        return Refusal{std::move(*why)};
    }
    const std::string_view tag = reader.rest();
    if (auto why = trailing_reason(tag)) {
        return Refusal{std::move(*why)};
    }
    if (auto why = field_refusal(tag, "the hash", min_hash_bytes)) {
        return Refusal{std::move(*why)};
    }
    hash.text = std::string(text);
    return hash;
}

// "UTF-32" or "UTF-16" for text in either, either byte order: a byte-order
// mark, or, without one, the NULs that an ASCII character has in those
// encodings. UTF-32's come first, as its little-endian mark opens with
// UTF-16's. Nothing for other text.
std::optional<std::string_view> wide_encoding(std::string_view bytes) {
    const std::string_view head = bytes.substr(0, 4);
    if (head == std::string_view("\xFF\xFE\0\0", 4) || head == std::string_view("\0\0\xFE\xFF", 4) ||
        (head.size() == 4 && ((head[1] == '\0' && head[2] == '\0') || (head[0] == '\0' && head[1] == '\0')))) {
        return "UTF-32";
    }
    if (starts_with(bytes, "\xFF\xFE") || starts_with(bytes, "\xFE\xFF") || (!bytes.empty() && bytes[0] == '\0') ||
        (bytes.size() > 1 && bytes[1] == '\0')) {
        return "UTF-16";
    }
    return std::nullopt;
}

// The lines of the bytes, each without its LF or CR LF.
class Lines {
public:
    explicit Lines(std::string_view bytes) : rest_(bytes) {}

    // Nothing at the end of the bytes.
    std::optional<std::string_view> next() {
        if (rest_.empty()) {
            return std::nullopt;
        }
        const auto end = rest_.find('\n');
        std::string_view line = rest_.substr(0, end);
        rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        return line;
    }

private:
    std::string_view rest_;
};

}  // namespace

std::string_view without_byte_order_mark(std::string_view bytes) {
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    return starts_with(bytes, mark) ? bytes.substr(mark.size()) : bytes;
}

Judgement judge_setting(std::string_view bytes) {
    if (const auto encoding = wide_encoding(bytes)) {
        return Refusal{"is saved as " + std::string(*encoding) + "; save it as UTF-8"};
    }
    Lines lines(without_byte_order_mark(bytes));
    const auto line_one = lines.next();
    if (!line_one) {
        return Refusal{"is empty"};
    }
    const std::string_view first = trim_blanks(*line_one);
    while (const auto line = lines.next()) {
        if (!trim_blanks(*line).empty()) {
            return Refusal{first.empty() ? "has an empty line before the hash" : "holds more than one line"};
        }
    }
    if (first.empty()) {
        return Refusal{"is empty"};
    }
    // A CR alone ends a line too, in old Mac files.
    if (first.find('\r') != std::string_view::npos) {
        return Refusal{"holds more than one line"};
    }
    return parse(first);
}

}  // namespace pwprompt::phc
