#include "access_list_linux.hpp"

#include <sys/xattr.h>

#include <cerrno>
#include <string>

#include "failure.hpp"

namespace pwprompt {
namespace {

std::uint32_t little_endian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

}  // namespace

std::optional<AccessList> parse_access_list(const unsigned char* bytes, std::size_t size) {
    if (size < 4 || (size - 4) % 8 != 0 || little_endian(bytes, 4) != 2) {
        return std::nullopt;
    }
    AccessList list;
    for (std::size_t at = 4; at < size; at += 8) {
        AccessEntry entry;
        entry.tag = static_cast<std::uint16_t>(little_endian(&bytes[at], 2));
        entry.permissions = static_cast<std::uint16_t>(little_endian(&bytes[at + 2], 2));
        entry.id = little_endian(&bytes[at + 4], 4);
        if (entry.tag == acl::mask) {
            list.mask = entry.permissions;
        } else if (entry.tag == acl::group_obj) {
            list.group_obj = entry.permissions;
        }
        list.entries.push_back(entry);
    }
    return list;
}

std::optional<AccessEntry> first_outsider(const AccessList& list, std::uint32_t group, std::uint16_t permissions) {
    for (const AccessEntry& entry : list.entries) {
        const bool outside = (entry.tag == acl::user && entry.id != 0) || (entry.tag == acl::group && entry.id != group);
        if (outside && (entry.permissions & list.mask & permissions) != 0) {
            return entry;
        }
    }
    return std::nullopt;
}

void remove_access_list(int fd, const std::filesystem::path& place, const char* attribute) {
    if (fremovexattr(fd, attribute) != 0 && errno != ENODATA && errno != ENOTSUP) {
        fail_system(place, errno);
    }
}

// Through /proc, since a descriptor opened only for its path has no
// attributes of its own.
std::optional<AccessList> read_access_list(int fd, const std::filesystem::path& place, const char* attribute) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    std::vector<unsigned char> bytes(4 + 8 * 32);
    ssize_t size;
    while ((size = getxattr(proc.c_str(), attribute, bytes.data(), bytes.size())) < 0 && errno == ERANGE) {
        bytes.resize(bytes.size() * 4);
    }
    if (size < 0) {
        if (errno == ENODATA || errno == ENOTSUP) {
            return std::nullopt;
        }
        fail_system(place, errno);
    }
    auto list = parse_access_list(bytes.data(), static_cast<std::size_t>(size));
    if (!list) {
        fail(place, "has an access list of an unknown form");
    }
    return list;
}

}  // namespace pwprompt
