// pwprompt-admin's before-install: the folders of an install judged and
// made before anything is copied.
#pragma once

#include <filesystem>

namespace pwprompt {

// Before root installs into the prefix: throws Failure for a folder of the
// install (programs, helpers, setting, manual pages), or any folder on the
// way, that is a link or that another user may change, and for a link where
// the install would write a file; then makes the missing folders 0755,
// whatever the umask. Only when run by root.
void prepare_install_folders(const std::filesystem::path& prefix);

// The installed programs' set-id bits, taken away before they are replaced,
// so that a hard link to an old one kept elsewhere is no longer privileged.
void take_set_id_bits(const std::filesystem::path& prefix);

}  // namespace pwprompt
