// What root's tools share about an installed tree's places.
#pragma once

#include <filesystem>

namespace pwprompt {

// What a writer of a folder on the way could change, in refusals.
inline constexpr const char* guarded = "what is installed there";
inline constexpr const char* setting_name = "password.hash";

// Where a place of the layout is for a tree at prefix.
std::filesystem::path placed(const std::filesystem::path& prefix, const char* place);

// Whether nothing, not even a dangling link, is at path.
bool missing(const std::filesystem::path& path);

}  // namespace pwprompt
