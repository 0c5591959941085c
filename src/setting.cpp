#include "setting.hpp"

#include <algorithm>
#include <cerrno>
#include <array>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <sodium.h>

#include "places.hpp"
#include "secret.hpp"

namespace pwprompt {
namespace {

// Far more than any PHC string; a longer file is not a setting.
constexpr std::streamsize max_setting_bytes = 4096;

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& why) {
    throw std::runtime_error(path.u8string() + ": " + why);
}

void start_sodium() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium: cannot be initialised");
    }
}

std::string read_bounded(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error) {
        fail(path, error.message());
    }
    if (std::filesystem::is_directory(status)) {
        fail(path, "is a directory");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail(path, std::generic_category().message(errno));
    }
    std::array<char, max_setting_bytes + 1> buffer{};
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.bad()) {
        fail(path, "cannot be read");
    }
    if (in.gcount() > max_setting_bytes) {
        fail(path, "is too long to be a password hash");
    }
    return std::string(buffer.data(), static_cast<std::size_t>(in.gcount()));
}

bool is_argon2id_hash(const std::string& text) {
    if (text.rfind(crypto_pwhash_argon2id_STRPREFIX, 0) != 0 || text.find('\0') != std::string::npos) {
        return false;
    }
    // needs_rehash decodes the whole string and answers -1 for one that no
    // verification could accept, but it takes only strings that fit
    // libsodium's own output size. Longer ones, from tools that use longer
    // salts or hashes, must at least have the PHC string's five fields;
    // verification then rejects anything malformed.
    if (text.size() >= crypto_pwhash_STRBYTES) {
        return std::count(text.begin(), text.end(), '$') == 5;
    }
    return crypto_pwhash_str_needs_rehash(text.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                          crypto_pwhash_MEMLIMIT_INTERACTIVE) >= 0;
}

}  // namespace

std::filesystem::path setting_path() {
    if (auto named = path_from_environment("PWPROMPT_HASH_FILE")) {
        return *named;
    }
    // Absolute where the install keeps its configuration outside its tree;
    // shown in messages in the platform's own spelling.
    const std::filesystem::path built_for(PWPROMPT_SETTING);
    std::filesystem::path path = built_for.is_absolute() ? built_for : own_tree() / built_for;
    return path.make_preferred();
}

std::string load_setting(const std::filesystem::path& path) {
    start_sodium();
    std::string text = read_bounded(path);
    // One line end may close the line, as editors write it on either platform.
    for (const char* end : {"\r\n", "\n"}) {
        const std::string_view tail(end);
        if (text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0) {
            text.resize(text.size() - tail.size());
            break;
        }
    }
    if (text.empty()) {
        fail(path, "is empty");
    }
    if (text.find_first_of("\r\n") != std::string::npos) {
        fail(path, "holds more than one line");
    }
    if (!is_argon2id_hash(text)) {
        fail(path, "is not an Argon2id password hash");
    }
    return text;
}

bool password_matches(const std::string& setting, const Secret& word) {
    if (word.view().empty() || word.too_long()) {
        return false;
    }
    return crypto_pwhash_str_verify(setting.c_str(), word.view().data(), word.view().size()) == 0;
}

std::string hash_password(std::string_view password) {
    start_sodium();
    std::array<char, crypto_pwhash_STRBYTES> hash{};
    if (crypto_pwhash_str(hash.data(), password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("hashing the password: out of memory");
    }
    return std::string(hash.data());
}

}  // namespace pwprompt
