// Where a setting really is, found once by a walk that trusts no folder or
// link that a user other than root and the running one could have changed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pwprompt {

class TrustedPlace {
public:
    // Walks named one component at a time, from the root or the current
    // folder, and follows a link only where the link and the folder that
    // holds it are beyond the reach of other users. Throws
    // Failure "<place>: <why>" for a folder or link on the way,
    // or the setting's folder, that another user owns or may write, and
    // "<named>: <lookup_failed><error>" when a folder on the way cannot be
    // looked up. A missing setting is no failure: it may be made.
    TrustedPlace(const std::filesystem::path& named, const std::string& lookup_failed);
    ~TrustedPlace();
    TrustedPlace(const TrustedPlace&) = delete;
    TrustedPlace& operator=(const TrustedPlace&) = delete;

    // The setting's folder, held open so that nothing on the way is looked
    // up again; -1 where the platform offers no such descriptor.
    int folder() const { return folder_; }
    // The setting's name in that folder, never a link to follow.
    const std::string& name() const { return name_; }
    // The setting as messages show it: the folder the walk ended in.
    const std::filesystem::path& file() const { return file_; }

private:
    int folder_ = -1;
    std::string name_;
    std::filesystem::path file_;
};

// Why a user other than root and the running one could have written a file
// with this owner, group and mode, with the command that mends it; nothing
// when none could.
std::optional<std::string> others_could_write(const std::filesystem::path& file, unsigned long owner,
                                              unsigned long group, unsigned long mode);

}  // namespace pwprompt
