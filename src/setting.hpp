// The stored expected-password setting: an Argon2id or Argon2i hash in the
// PHC string form, one line. The password itself is never stored.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pwprompt {

class Secret;

// PWPROMPT_HASH_FILE when set and not empty, else the setting in the
// program's own tree.
std::filesystem::path setting_path();

// Reads and checks the whole setting, and returns the PHC string alone.
// Throws Failure, whose what() is "<path>: <why>", when it is
// missing, not a regular file, not one well-formed Argon2id or Argon2i hash
// (see phc.hpp), too costly for one answer on this machine, or needing more
// memory than this process may map, so that a broken setting can never let
// an answer through nor hang or exhaust the machine, and the right answer is
// never judged wrong for want of memory.
std::string load_setting(const std::filesystem::path& path);

// True only for a non-empty word within Secret::limit that the hash accepts.
// A hashing failure counts as a wrong answer.
bool password_matches(const std::string& setting, const Secret& word);

// Throws Failure when this process may not map the memory that
// hash_password needs.
void check_hashing_memory();

// Hashes a new password at libsodium's interactive limits. Throws on failure.
std::string hash_password(std::string_view password);

}  // namespace pwprompt
