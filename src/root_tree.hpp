// The folders and files that root's tools change in an installed tree,
// reached only through folders and links that a user other than root (and
// the running user) cannot change, and changed through descriptors, so that
// no name a user controls can redirect a change.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "descriptor.hpp"

namespace pwprompt {

class RootFolder {
public:
    // The folder at path, walked from / as the programs walk to their
    // setting. Refusals say what a writer of a folder could change:
    // guarded. Throws Failure "<place>: <why>"; a missing folder is
    // "<path>: No such file or directory".
    static RootFolder open(const std::filesystem::path& path, const std::string& guarded);

    // The folder name in this one, judged, never through a link; nothing
    // when it is missing. Throws Failure for a link or anything else that
    // is no folder.
    std::optional<RootFolder> find(const std::string& name) const;
    // The same, made with exactly that mode when missing, whatever the umask.
    RootFolder make(const std::string& name, mode_t mode) const;
    // Each component of a relative path in turn, as find does.
    std::optional<RootFolder> find_below(const std::filesystem::path& relative) const;

    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }
    const std::string& guarded() const { return guarded_; }

private:
    RootFolder(Descriptor fd, std::filesystem::path path, std::string guarded);
    Descriptor fd_;
    std::filesystem::path path_;
    std::string guarded_;
};

// The regular file name in the folder, opened for reading without following
// a link, with one name only and no access list that lets another write
// it; nothing when it is missing. Throws Failure "<file>: <why>".
std::optional<Descriptor> open_root_file(const RootFolder& folder, const std::string& name);

// Gives the open file or folder its owner, group and mode, in that order,
// since a change of owner clears the set-id bits. Throws Failure.
void set_owner_and_mode(int fd, uid_t owner, gid_t group, mode_t mode, const std::filesystem::path& shown);

}  // namespace pwprompt
