#include "setting.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include <sodium.h>

#include "failure.hpp"
#include "layout.hpp"
#include "memory_limit.hpp"
#include "phc.hpp"
#include "places.hpp"
#include "secret.hpp"
#include "setting_file.hpp"

namespace pwprompt {
namespace {

constexpr std::uint64_t kib = 1024;
constexpr std::uint64_t mib = 1024 * kib;
constexpr std::uint64_t gib = 1024 * mib;
// What one answer may cost, so that whoever writes the setting cannot make
// each answer exhaust the machine or run for hours.
// A 32-bit program has 2 GiB of address space to itself, and the hashing
// needs its memory in one piece: half of that is what it can count on.
constexpr std::uint64_t max_memory_bytes = sizeof(void*) < 8 ? 1 * gib : 4 * gib;
constexpr std::uint64_t max_work_bytes = 32 * gib;  // memory times passes

void start_sodium() {
    if (sodium_init() < 0) {
        fail("libsodium", "cannot be initialised");
    }
}

std::string kib_text(std::uint64_t kib_count) {
    return kib_count % 1024 == 0 ? std::to_string(kib_count / 1024) + " MiB" : std::to_string(kib_count) + " KiB";
}

// Exact, since every figure is whole KiB.
std::string size_text(std::uint64_t bytes) { return kib_text(bytes / kib); }

// Why one answer would cost too much on this machine, if it would. The work
// is counted in KiB: two 32-bit figures multiplied always fit in 64 bits,
// whatever the caps.
std::optional<std::string> cost_refusal(const phc::Argon2& hash, std::uint64_t physical) {
    const std::uint64_t memory = std::uint64_t{hash.memory_kib} * kib;
    const std::uint64_t allowed =
        physical == 0 ? max_memory_bytes : std::min(max_memory_bytes, physical / 2 / kib * kib);
    if (memory > allowed) {
        return "asks for " + size_text(memory) + " per answer; at most " + size_text(allowed) + " is allowed";
    }
    const std::uint64_t work_kib = std::uint64_t{hash.memory_kib} * hash.passes;
    if (work_kib > max_work_bytes / kib) {
        return "asks for " + std::to_string(hash.passes) + " passes over " + size_text(memory) + " per answer, " +
               kib_text(work_kib) + " in all; at most " + size_text(max_work_bytes) + " in all is allowed";
    }
    return std::nullopt;
}

// Rounded down: a figure for what the process may have, never more.
std::string size_text_below(std::uint64_t bytes) {
    return bytes >= mib ? std::to_string(bytes / mib) + " MiB" : std::to_string(bytes / kib) + " KiB";
}

// Why the one block that hashing needs cannot be had, if it cannot; `per`
// follows the figure it needs.
std::optional<std::string> memory_refusal(std::uint64_t needed, const std::string& per) {
    std::uint64_t may_use = mappable_under_limits();
    if (needed <= may_use && can_map(needed)) {
        return std::nullopt;
    }
    if (needed <= may_use) {
        // The limits allow it, the system does not: the largest block it grants, to the MiB.
        std::uint64_t granted = 0;
        std::uint64_t refused = needed;
        for (std::uint64_t middle; (middle = (granted + (refused - granted) / 2) / mib * mib) > granted;) {
            (can_map(middle) ? granted : refused) = middle;
        }
        may_use = granted;
    }
    return "needs " + size_text(needed) + per + "; this process may use only " + size_text_below(may_use);
}

}  // namespace

std::filesystem::path setting_path() {
    if (auto named = path_from_environment("PWPROMPT_HASH_FILE")) {
        return *named;
    }
    // Absolute where the install keeps its configuration outside its tree;
    // shown in messages in the platform's own spelling.
    const std::filesystem::path built_for(layout::setting);
    std::filesystem::path path = built_for.is_absolute() ? built_for : own_tree() / built_for;
    return path.make_preferred();
}

std::string load_setting(const std::filesystem::path& path) {
    start_sodium();
    const std::string bytes = read_setting_file(path);
    if (bytes.size() > max_setting_bytes) {
        fail(path, "is too long to be a password hash");
    }
    phc::Judgement judged = phc::judge_setting(bytes);
    if (!judged.accepted()) {
        fail(path, judged.reason());
    }
    phc::Argon2& hash = judged.value();
    if (const auto why = cost_refusal(hash, physical_memory_bytes())) {
        fail(path, *why);
    }
    if (const auto why = memory_refusal(std::uint64_t{hash.memory_kib} * kib, " per answer")) {
        fail(path, *why);
    }
    return std::move(hash.text);
}

bool password_matches(const std::string& setting, const Secret& word) {
    if (word.view().empty() || word.too_long()) {
        return false;
    }
    return crypto_pwhash_str_verify(setting.c_str(), word.view().data(), word.view().size()) == 0;
}

void check_hashing_memory() {
    if (const auto why = memory_refusal(crypto_pwhash_MEMLIMIT_INTERACTIVE, "")) {
        fail("hashing the password", *why);
    }
}

std::string hash_password(std::string_view password) {
    start_sodium();
    std::array<char, crypto_pwhash_STRBYTES> hash{};
    if (crypto_pwhash_str(hash.data(), password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        fail("hashing the password", "out of memory");
    }
    return std::string(hash.data());
}

}  // namespace pwprompt
