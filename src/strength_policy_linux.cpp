// libpwquality, as pam_pwquality applies it to the system's login
// passwords. Its own texts ("The password fails the dictionary check - it
// is based on a dictionary word") are long and say again what the guesser
// says; its codes become short reasons of our own.
#include "strength_policy.hpp"

#include <unistd.h>

#include <pwquality.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace pwprompt {

namespace {

// libcrack prints its own line when it cannot open the word list, which
// comes in a package of its own (Debian's cracklib-runtime, only
// recommended); without it the policy applies without the dictionary, and
// the guesser's own lists still catch dictionary words.
bool word_list_present(pwquality_settings_t* settings) {
    const char* path = nullptr;
    if (pwquality_get_str_value(settings, PWQ_SETTING_DICT_PATH, &path) != 0 || path == nullptr || *path == '\0') {
        path = "/var/cache/cracklib/cracklib_dict";  // libcrack's own default
    }
    const std::string base = path;
    return access((base + ".pwd").c_str(), R_OK) == 0 && access((base + ".pwi").c_str(), R_OK) == 0;
}

// The dictionary check's detail is libcrack's own sentence.
Reason dictionary_reason(const char* said) {
    const auto says = [said](const char* part) { return said != nullptr && std::strstr(said, part) != nullptr; };
    if (says("dictionary word")) {
        return {About::word, "a dictionary word"};
    }
    if (says("short")) {
        return {About::length, "too short"};
    }
    if (says("DIFFERENT")) {
        return {About::repeat, "too few different characters"};
    }
    if (says("whitespace")) {
        return {About::other, "only spaces"};
    }
    if (says("simplistic")) {
        // libcrack's name for runs and keyboard rows
        return {About::sequence, "too simple"};
    }
    // libcrack holds the password against the account that runs the check,
    // as the policy's own user and account checks do.
    if (says("username")) {
        return {About::word, "the user's name"};
    }
    if (says("password entry")) {
        return {About::word, "words from the user's account"};
    }
    if (says("National Insurance")) {
        return {About::other, "like a National Insurance number"};
    }
    return {About::other, "refused by the system's dictionary check"};
}

}  // namespace

Reason policy_reason(int code, const void* detail) {
    // The counts come as the detail itself, as libpwquality passes them.
    const std::string count = std::to_string(reinterpret_cast<std::intptr_t>(detail));
    switch (code) {
        case PWQ_ERROR_MIN_LENGTH:
            return {About::length, "shorter than " + count + " characters"};
        case PWQ_ERROR_MIN_DIGITS:
            return {About::other, "fewer than " + count + " digits"};
        case PWQ_ERROR_MIN_UPPERS:
            return {About::other, "fewer than " + count + " capital letters"};
        case PWQ_ERROR_MIN_LOWERS:
            return {About::other, "fewer than " + count + " small letters"};
        case PWQ_ERROR_MIN_OTHERS:
            return {About::other, "fewer than " + count + " characters other than letters and digits"};
        case PWQ_ERROR_MIN_CLASSES:
            return {About::other, "fewer than " + count + " kinds of characters"};
        case PWQ_ERROR_MAX_CONSECUTIVE:
            return {About::repeat, "more than " + count + " same characters in a row"};
        case PWQ_ERROR_MAX_CLASS_REPEAT:
            return {About::repeat, "more than " + count + " characters of one kind in a row"};
        case PWQ_ERROR_MAX_SEQUENCE:
            return {About::sequence, "a sequence longer than " + count + " characters"};
        case PWQ_ERROR_PALINDROME:
            return {About::other, "a palindrome"};
        case PWQ_ERROR_EMPTY_PASSWORD:
            return {About::length, "empty"};
        case PWQ_ERROR_USER_CHECK:
            return {About::word, "the user's name"};
        case PWQ_ERROR_GECOS_CHECK:
            return {About::word, "words from the user's account"};
        case PWQ_ERROR_BAD_WORDS:
            return {About::word, "a word the system forbids"};
        case PWQ_ERROR_CRACKLIB_CHECK:
            return dictionary_reason(static_cast<const char*>(detail));
        default:
            return {About::other, "refused by the system's password policy"};
    }
}

std::optional<Reason> policy_refusal(const char* password) {
    const std::unique_ptr<pwquality_settings_t, decltype(&pwquality_free_settings)> settings(
        pwquality_default_settings(), &pwquality_free_settings);
    if (!settings) {
        return std::nullopt;
    }
    static_cast<void>(pwquality_read_config(settings.get(), nullptr, nullptr));
    if (!word_list_present(settings.get())) {
        static_cast<void>(pwquality_set_int_value(settings.get(), PWQ_SETTING_DICT_CHECK, 0));
    }
    void* detail = nullptr;
    const int score = pwquality_check(settings.get(), password, nullptr, nullptr, &detail);
    if (score >= 0) {
        return std::nullopt;
    }
    return policy_reason(score, detail);
}

}  // namespace pwprompt
