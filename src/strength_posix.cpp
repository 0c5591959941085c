#include "strength.hpp"

#include <pwquality.h>

#include <cstring>
#include <memory>

#include "secret.hpp"

namespace pwprompt {

// The system's own policy, as pam_pwquality applies it to login passwords:
// the library's defaults, changed by /etc/security/pwquality.conf where that
// exists.
std::optional<std::string> weakness(std::string_view password, const std::string& hash) {
    const std::unique_ptr<pwquality_settings_t, decltype(&pwquality_free_settings)> settings(
        pwquality_default_settings(), &pwquality_free_settings);
    if (!settings) {
        return std::nullopt;
    }
    static_cast<void>(pwquality_read_config(settings.get(), nullptr, nullptr));
    // The library wants the password ended by a zero byte.
    const LockedString text(password);
    void* detail = nullptr;
    int score = pwquality_check(settings.get(), text.c_str(), nullptr, nullptr, &detail);
    // The word list comes in a package of its own, only recommended: its
    // absence says nothing about the password, so the rest of the policy
    // applies without it.
    if (score == PWQ_ERROR_CRACKLIB_CHECK && detail != nullptr &&
        std::strcmp(static_cast<const char*>(detail), "error loading dictionary") == 0) {
        static_cast<void>(pwquality_set_int_value(settings.get(), PWQ_SETTING_DICT_CHECK, 0));
        detail = nullptr;
        score = pwquality_check(settings.get(), text.c_str(), nullptr, nullptr, &detail);
    }
    if (score >= 0) {
        return std::nullopt;
    }
    char reason[PWQ_MAX_ERROR_MESSAGE_LEN];
    const char* said = pwquality_strerror(reason, sizeof reason, score, detail);
    return "the password is weak: " + std::string(said) + "; " + estimate_search(password, hash);
}

}  // namespace pwprompt
