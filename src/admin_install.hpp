// pwprompt-admin's before-install: the folders of an install judged and
// made before anything is copied.
#pragma once

#include <filesystem>

namespace pwprompt {

// Before an install into the prefix: notes in the build tree which folders
// of the install (programs, helpers, setting, manual pages) are missing, for
// the uninstall to remove. Run by root, it first throws Failure, having made
// nothing, for any of those folders, or any folder on the way, that is a
// link or that another user may change, and for a link where the install
// would write a file; then makes the missing folders 0755, whatever the
// umask.
void prepare_install_folders(const std::filesystem::path& prefix);

// The installed programs' set-id bits, taken away before they are replaced,
// so that a hard link to an old one kept elsewhere is no longer privileged.
void take_set_id_bits(const std::filesystem::path& prefix);

}  // namespace pwprompt
