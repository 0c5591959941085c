// The setting and its folder judged on Windows by their owner and access
// list (access_rule_win32.hpp), as the open handles show them. Folders
// further up are not judged: a drive's root lets every user make folders in
// it, and Windows hands most folders' lists down from there.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "handle_win32.hpp"
#include "owned.hpp"

namespace pwprompt {

// Throws Failure "<file>: <who> ..., and so could have changed it; mend
// with <command>, ..." when an account that is not trusted could have
// changed the open setting, and "<folder>: ..." when one could add or
// remove a file in the folder that really holds it, links followed.
void check_setting_access(HANDLE file, const std::filesystem::path& named);

// Opens the folder and judges it as check_setting_access does; it stays
// open, and so in its place, while the handle is held.
Handle held_trusted_folder(const std::filesystem::path& folder);

// Who besides those trusted may change the open file, as a line says it
// ("Everyone may write it through its access list"); nothing when nobody
// may.
std::optional<std::string> others_may_change(HANDLE file, const std::filesystem::path& shown);

// Where the open file really is, links followed, as a person spells it;
// nothing where the system cannot tell.
std::optional<std::filesystem::path> final_path_of(HANDLE handle);

struct LocalTraits {
    using Value = PSECURITY_DESCRIPTOR;
    static PSECURITY_DESCRIPTOR none() noexcept { return nullptr; }
    static bool holds(PSECURITY_DESCRIPTOR value) noexcept { return value != nullptr; }
    static void close(PSECURITY_DESCRIPTOR value) noexcept { LocalFree(value); }
};
using LocalDescriptor = Owned<LocalTraits>;

// For a new setting: SYSTEM, Administrators and the running user may do
// anything with it (an administrator's is the Administrators' alone, which
// own it), everyone else may read it, and nothing comes down from the
// folder. Throws Failure.
LocalDescriptor private_setting_descriptor();

}  // namespace pwprompt
