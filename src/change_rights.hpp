// Who may change the setting: an ordinary user is told at once when only
// root may, rather than refused by the first file operation that fails.
#pragma once

#include <filesystem>

namespace pwprompt {

// Throws Failure "<setting>: only root may change it; run it as root: sudo
// pwprompt-passwd" when the caller is not root and the setting's folder is
// root's and closed to the caller. Does nothing otherwise, and nothing on
// Windows; every other refusal is the change's own.
void refuse_unless_caller_may_change(const std::filesystem::path& setting);

}  // namespace pwprompt
