#include "phc.hpp"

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

Judgement refuse(std::string reason) {
    Judgement judgement;
    judgement.reason = std::move(reason);
    return judgement;
}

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

// The standard alphabet; -1 for a byte outside it, '=' included.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The decoded size of unpadded base64 that decodes to one byte string only:
// no length of 1 modulo 4, and the unused low bits of the last character
// zero, as libsodium's decoder demands. -1 when it is not such base64.
long long base64_bytes(std::string_view field) {
    int last = 0;
    for (char c : field) {
        last = base64_value(c);
        if (last < 0) {
            return -1;
        }
    }
    const std::size_t tail = field.size() % 4;
    const int unused_bits = tail == 2 ? 4 : tail == 3 ? 2 : 0;
    if (tail == 1 || (last & ((1 << unused_bits) - 1)) != 0) {
        return -1;
    }
    return static_cast<long long>(field.size() / 4 * 3 + (tail == 0 ? 0 : tail - 1));
}

// Walks the PHC string from left to right; each step gives "" or a reason.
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

    // Decimal, no sign, no leading zeros, within 32 bits.
    std::string number(const std::string& what, std::uint32_t& value) {
        std::size_t digits = 0;
        std::uint64_t sum = 0;
        while (digits < rest_.size() && rest_[digits] >= '0' && rest_[digits] <= '9') {
            sum = sum * 10 + static_cast<std::uint64_t>(rest_[digits] - '0');
            if (sum > 0xFFFFFFFF) {
                return what + " is out of range";
            }
            ++digits;
        }
        if (digits == 0) {
            return what + " is not a decimal number";
        }
        if (digits > 1 && rest_[0] == '0') {
            return what + " has a leading zero";
        }
        rest_.remove_prefix(digits);
        value = static_cast<std::uint32_t>(sum);
        return "";
    }

    // Up to the next '$', which stays unread; false when there is none.
    bool field(std::string_view& out) {
        const auto end = rest_.find('$');
        if (end == std::string_view::npos) {
            return false;
        }
        out = rest_.substr(0, end);
        rest_.remove_prefix(end);
        return true;
    }

    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

std::string check_limits(const Argon2& hash) {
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
    return "";
}

std::size_t base64_length(std::string_view text) {
    std::size_t length = 0;
    while (length < text.size() && base64_value(text[length]) >= 0) {
        ++length;
    }
    return length;
}

// Encoders for other uses pad to whole groups of four; Argon2's strings never do.
bool is_padded(std::string_view field) { return field.substr(base64_length(field), 1) == "="; }

std::string padding_reason(const std::string& what) {
    return what + " has base64 padding (=), which Argon2 hashes leave out";
}

// "" with the size set, or a reason.
std::string decode_field(std::string_view field, const std::string& what, std::size_t least, std::size_t& size) {
    if (is_padded(field)) {
        return padding_reason(what);
    }
    const long long bytes = base64_bytes(field);
    if (bytes < 0) {
        return what + " is not valid base64";
    }
    if (static_cast<std::uint64_t>(bytes) > max_field_bytes) {
        return what + " is longer than Argon2 allows";
    }
    size = static_cast<std::size_t>(bytes);
    if (size < least) {
        return what + " is " + std::to_string(size) + " bytes; at least " + std::to_string(least) + " are needed";
    }
    return "";
}

// A hash whose base64 ends early and well, before a byte that is not base64
// at all, is whole: what comes after it is the fault. The URL alphabet's
// two letters are base64 gone wrong instead.
std::string trailing_reason(std::string_view tag) {
    const std::size_t length = base64_length(tag);
    const std::string_view after = tag.substr(length);
    if (length == 0 || after.empty() || after[0] == '-' || after[0] == '_' || after[0] == '=' ||
        base64_bytes(tag.substr(0, length)) < 0) {
        return "";
    }
    const bool only_nuls = after.find_first_not_of('\0') == std::string_view::npos;
    return only_nuls ? "the hash is followed by NUL bytes" : "the hash is followed by other text";
}

std::string parse(std::string_view text, Argon2& hash) {
    Reader reader(text);
    if (reader.take("$argon2i$")) {
        hash.kind = Kind::argon2i;
    } else if (reader.take("$argon2d$")) {
        return "Argon2d hashes are not for passwords; make an Argon2id hash";
    } else if (!reader.take("$argon2id$")) {
        return "is not an Argon2id password hash";
    }
    std::uint32_t version = 0;
    if (!reader.take("v=")) {
        return "the version field v=19 is missing";
    }
    if (auto why = reader.number("the version v", version); !why.empty()) {
        return why;
    }
    if (version != argon2_version) {
        return "unsupported Argon2 version " + std::to_string(version);
    }
    const std::pair<const char*, std::uint32_t*> parameters[] = {
        {"$m=", &hash.memory_kib}, {",t=", &hash.passes}, {",p=", &hash.lanes}};
    const char* names[] = {"the memory m", "the passes t", "the lanes p"};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!reader.take(parameters[i].first)) {
            return parameters_form;
        }
        if (auto why = reader.number(names[i], *parameters[i].second); !why.empty()) {
            return why;
        }
    }
    std::string_view salt;
    if (!reader.take("$")) {
        return parameters_form;
    }
    if (!reader.field(salt)) {
        return "the hash field is missing";
    }
    reader.take("$");
    if (auto why = check_limits(hash); !why.empty()) {
        return why;
    }
    if (auto why = decode_field(salt, "the salt", min_salt_bytes, hash.salt_bytes); !why.empty()) {
        return why;
    }
    const std::string_view tag = reader.rest();
    if (auto why = trailing_reason(tag); !why.empty()) {
        return why;
    }
    return decode_field(tag, "the hash", min_hash_bytes, hash.hash_bytes);
}

// "UTF-32" or "UTF-16" for text in either, either byte order, else "": a
// byte-order mark, or, without one, the NULs that an ASCII character has in
// those encodings. UTF-32's come first, as its little-endian mark opens with
// UTF-16's.
const char* wide_encoding(std::string_view bytes) {
    const std::string_view head = bytes.substr(0, 4);
    if (head == std::string_view("\xFF\xFE\0\0", 4) || head == std::string_view("\0\0\xFE\xFF", 4) ||
        (head.size() == 4 && ((head[1] == '\0' && head[2] == '\0') || (head[0] == '\0' && head[1] == '\0')))) {
        return "UTF-32";
    }
    if (starts_with(bytes, "\xFF\xFE") || starts_with(bytes, "\xFE\xFF") || (!bytes.empty() && bytes[0] == '\0') ||
        (bytes.size() > 1 && bytes[1] == '\0')) {
        return "UTF-16";
    }
    return "";
}

// The next line without its LF or CR LF; false at the end of the bytes.
bool next_line(std::string_view& bytes, std::string_view& line) {
    if (bytes.empty()) {
        return false;
    }
    const auto end = bytes.find('\n');
    line = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return true;
}

}  // namespace

Judgement judge_phc(std::string_view text) {
    Judgement judgement;
    judgement.reason = parse(text, judgement.hash);
    judgement.accepted = judgement.reason.empty();
    if (judgement.accepted) {
        judgement.hash.text = std::string(text);
    }
    return judgement;
}

Judgement judge_setting(std::string_view bytes) {
    if (const std::string encoding = wide_encoding(bytes); !encoding.empty()) {
        return refuse("is saved as " + encoding + "; save it as UTF-8");
    }
    if (starts_with(bytes, "\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    std::string_view first;
    if (!next_line(bytes, first)) {
        return refuse("is empty");
    }
    first = trim_blanks(first);
    for (std::string_view line; next_line(bytes, line);) {
        if (!trim_blanks(line).empty()) {
            return refuse(first.empty() ? "has an empty line before the hash" : "holds more than one line");
        }
    }
    if (first.empty()) {
        return refuse("is empty");
    }
    // A CR alone ends a line too, in old Mac files.
    if (first.find('\r') != std::string_view::npos) {
        return refuse("holds more than one line");
    }
    return judge_phc(first);
}

}  // namespace pwprompt::phc
