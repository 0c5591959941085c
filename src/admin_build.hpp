// The build tree that pwprompt-admin runs from: judged before root acts on
// what it holds, and where an install keeps its manifest and the record of
// the folders it made.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "descriptor.hpp"

namespace pwprompt {

inline constexpr const char* manifest_name = "install_manifest.txt";
// The folders that installs from this build made, one absolute path a line.
inline constexpr const char* made_folders_name = "install_folders.txt";

// Throws Failure unless the running pwprompt-admin, and every folder on the
// way to it, may be changed by nobody but root (and the running user, when
// that is not root): root runs nothing that another user could have
// replaced.
void check_own_program();

// The regular file at path, read through the same walk and judged as the
// program is; nothing when it is missing. Throws Failure.
std::optional<std::string> read_build_file(const std::filesystem::path& path);

// The folders on the way down to folder (itself included) that do not exist
// yet, the highest first.
std::vector<std::filesystem::path> missing_folders(const std::filesystem::path& folder);

// Held while a build's record of the folders an install made is read and
// written again: root's tools may run side by side from one build tree, and
// none may lose what another noted. A lock still held after a few seconds
// (by a stopped run, or by the owner of a build tree root should not use)
// is named in a Failure, never waited on for ever.
class MadeFoldersLock {
public:
    explicit MadeFoldersLock(const std::filesystem::path& build);

private:
    Descriptor folder_;
};

// Adds the folders to the running program's build tree's record of the
// folders an install made. Throws Failure.
void note_made_folders(const std::vector<std::filesystem::path>& folders);

// Replaces the build's record with the folders; removes it when there are
// none. Throws Failure.
void write_made_folders(const std::filesystem::path& build, const std::set<std::filesystem::path>& folders);

// The folders in that record of a build: nothing when there is none.
std::set<std::filesystem::path> made_folders(const std::filesystem::path& build);

// A path as the manifest and the record write it: absolute, with no "."
// or "..", and no trailing slash.
std::filesystem::path as_recorded(const std::filesystem::path& path);

}  // namespace pwprompt
