// Where a setting really is, found once by a walk that trusts no folder or
// link that a user other than root and the running one could have changed;
// root alone when the program was started with privileges.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "access_list_linux.hpp"
#include "descriptor_posix.hpp"
#include "failure.hpp"

namespace pwprompt {

class TrustedPlace {
public:
    // Called with the named path and the error when a folder on the way
    // cannot be looked up; it throws. Without one the failure is
    // "<named>: <the system's reason>".
    using LookupFailed = void (*)(const std::filesystem::path& named, SystemError error);

    // Walks named one component at a time, from the root or the current
    // folder, and follows a link only where the link and the folder that
    // holds it are beyond the reach of other users. Throws
    // Failure "<place>: <why>" for a folder or link on the way, or the
    // setting's folder, that another user owns or may write (by its mode or
    // an access list); with privileges, "the protected setting cannot be
    // used: <place> <why>", which tells nothing of what lies beyond. A
    // missing setting is no failure: it may be made.
    // Refusals say what a writer of the place could change: guarded.
    TrustedPlace(const std::filesystem::path& named, LookupFailed lookup_failed = nullptr,
                 const std::string& guarded = "the setting");

    // The setting's folder, held open so that nothing on the way is looked
    // up again.
    int folder() const { return folder_.get(); }
    // The setting's name in that folder, never a link to follow.
    const std::string& name() const { return name_; }
    // The setting as messages show it: the folder the walk ended in.
    const std::filesystem::path& file() const { return file_; }

private:
    Descriptor folder_;
    std::string name_;
    std::filesystem::path file_;
};

// Throws Failure "<place>: <why>" for an open folder that a user who is not
// trusted owns or may write, by its mode or an access list; sticky folders
// included. Refusals say what such a writer could change: guarded.
void check_trusted_folder(int fd, const std::filesystem::path& place, const std::string& guarded);

// The subject of every refusal with privileges, which names no reason that
// tells whether a file exists or what it holds.
inline constexpr const char* protected_refusal = "the protected setting cannot be used";

// Throws Failure "<named>: <why>" when the open setting is no regular file,
// and "<file>: <why>" when a user who is not trusted could have written it,
// by its owner, mode or access list, with the command that mends it; with
// privileges, refusals that read as those on the way.
void check_setting_file(int fd, const std::filesystem::path& named, const std::filesystem::path& file);

// "user <name> may write it through an access list", or the same for a
// group, for the first named entry of the open file's access list that
// lets someone not trusted write it; nothing when none does.
std::optional<std::string> access_list_writer(int fd, const std::filesystem::path& file);

// "user <name> may read it through an access list" (or "change", or "read
// or change"), or the same for a group, for the first named entry of the
// open file's or folder's access list that lets someone other than root and
// group read or write it; nothing when none does.
std::optional<std::string> access_list_outsider(int fd, const std::filesystem::path& file, gid_t group);

// The owner of the open file as messages name it ("user <name>"), when it
// is not one of those trusted; nothing when it is.
std::optional<std::string> untrusted_owner(int fd, const std::filesystem::path& file);


}  // namespace pwprompt
