// POSIX access lists as the kernel stores them in a file's extended
// attributes, read without a library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace pwprompt {

// One entry: whom it is for (tag, and for a named user or group its id)
// and what it allows (read 4, write 2, search or run 1).
struct AccessEntry {
    std::uint16_t tag = 0;
    std::uint16_t permissions = 0;
    std::uint32_t id = 0;
};

namespace acl {
inline constexpr std::uint16_t user_obj = 0x01, user = 0x02, group_obj = 0x04, group = 0x08, mask = 0x10,
                               other = 0x20;
inline constexpr std::uint16_t read = 0x04, write = 0x02;
}  // namespace acl

struct AccessList {
    std::vector<AccessEntry> entries;
    // The mask's permissions, all of them where the list has no mask: the
    // most any named entry or the owning group gets.
    std::uint16_t mask = 0x07;
    // The owning group's entry's permissions, before the mask.
    std::uint16_t group_obj = 0;
};

// The first named entry that gives any of permissions (after the mask) to
// someone other than root and group: a named user not root, or a named
// group not that one. Nothing when there is none.
std::optional<AccessEntry> first_outsider(const AccessList& list, std::uint32_t group, std::uint16_t permissions);

// The list from an attribute's bytes (a version, 2, then tag, permissions
// and id for each entry, little-endian); nothing for bytes of another form.
std::optional<AccessList> parse_access_list(const unsigned char* bytes, std::size_t size);

// The list the open file or folder holds in attribute (such as
// "system.posix_acl_access"); nothing when it has none, or its file system
// keeps none. Throws Failure "<place>: <why>" for any other error, and for
// an attribute of an unknown form: nothing may pass unjudged.
std::optional<AccessList> read_access_list(int fd, const std::filesystem::path& place,
                                           const char* attribute = "system.posix_acl_access");

// The list that a folder hands down to what is made in it.
inline constexpr const char* default_access_list = "system.posix_acl_default";

// Removes the list from the open file or folder (opened for reading, not
// only for its path), so that its owner and mode alone decide; nothing to
// do where there is none. Throws Failure "<place>: <why>".
void remove_access_list(int fd, const std::filesystem::path& place,
                        const char* attribute = "system.posix_acl_access");

}  // namespace pwprompt
