// libFuzzer target: any bytes as the setting file. Beyond not crashing, an
// accepted setting must be a PHC string alone, judged the same again on its
// own, and one that libsodium itself decodes, so that no accepted setting
// can turn the right answer into "failed!".

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "phc.hpp"

namespace {

void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool sodium_ready = sodium_init() >= 0;
    require(sodium_ready);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const pwprompt::phc::Judgement judged = pwprompt::phc::judge_setting(bytes);
    if (!judged.accepted()) {
        require(!judged.reason().empty());
        return 0;
    }
    const auto& hash = judged.value();
    require(hash.text.rfind("$argon2id$v=19$m=", 0) == 0 || hash.text.rfind("$argon2i$v=19$m=", 0) == 0);
    require(hash.text.find_first_of(std::string_view(" \t\r\n\0", 5)) == std::string::npos);
    require(bytes.find(hash.text) != std::string_view::npos);
    require(hash.passes >= 1 && hash.lanes >= 1);
    require(hash.memory_kib >= 8ull * hash.lanes);

    // The PHC string alone is a setting too, and judged the same.
    const pwprompt::phc::Judgement again = pwprompt::phc::judge_setting(hash.text);
    require(again.accepted());
    const auto& same = again.value();
    require(same.text == hash.text && same.memory_kib == hash.memory_kib && same.passes == hash.passes &&
            same.lanes == hash.lanes);

    // libsodium decodes only strings shorter than its own output size here.
    if (hash.text.size() < crypto_pwhash_STRBYTES) {
        require(crypto_pwhash_str_needs_rehash(hash.text.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                               crypto_pwhash_MEMLIMIT_INTERACTIVE) >= 0);
    }
    return 0;
}
