/*
 * Reaches folders and files through open descriptors, so that a step down starts from a folder
 * already held rather than from a path resolved again. RootFolder::open resolves the full path
 * once; find, make and find_below go on relative to the descriptor, and a folder passes
 * check_trusted_folder before it is handed out. open_root_file takes the last step, to a file, and
 * set_owner_and_mode changes what is already open.
 */
#include "root_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "failure.hpp"
#include "trusted_path.hpp"

namespace pwprompt {

namespace fs = std::filesystem;

RootFolder::RootFolder(Descriptor fd, fs::path path, std::string guarded)
    : fd_(std::move(fd)), path_(std::move(path)), guarded_(std::move(guarded)) {}

// The walk ends in the folder itself, judged as the one that holds what is
// changed; the folders above it are judged as those on the way, where a
// sticky folder such as /tmp may stand.
RootFolder RootFolder::open(const fs::path& path, const std::string& guarded) {
    struct stat status {};
    // Only a missing path is settled here, under the name the caller gave; any other error is left
    // for the walk to meet.
    if (lstat(path.c_str(), &status) != 0 && errno == ENOENT) {
        fail_system(path, ENOENT);
    }
    const TrustedPlace place(path / ".", nullptr, guarded);
    Descriptor fd(openat(place.folder(), place.name().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        fail_system(place.file(), errno);
    }
    // With the name ".", file() ends in "/.", which parent_path drops: /etc/x/. is shown as
    // /etc/x.
    const fs::path shown = place.name() == "." ? place.file().parent_path() : place.file();
    check_trusted_folder(fd.get(), shown, guarded);
    return RootFolder(std::move(fd), shown, guarded);
}

std::optional<RootFolder> RootFolder::find(const std::string& name) const {
    const fs::path shown = name == "." ? path_ : path_ / name;
    Descriptor fd(openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        // O_DIRECTORY with O_NOFOLLOW makes Linux report a link as ENOTDIR, just like a plain
        // file, so the entry is looked at again to tell them apart.
        struct stat status {};
        if (fstatat(fd_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
            fail(shown, "is a link, which is followed by none of root's changes");
        }
        fail_system(shown, errno);
    }
    check_trusted_folder(fd.get(), shown, guarded_);
    return RootFolder(std::move(fd), shown, guarded_);
}

RootFolder RootFolder::make(const std::string& name, mode_t mode) const {
    if (mkdirat(fd_.get(), name.c_str(), 0700) == 0) {
        // Made 0700 and only then opened to be given its mode: nobody else
        // could have put anything in it meanwhile.
        auto made = find(name);
        if (!made) {
            fail(path_ / name, "was removed as it was made");
        }
        // fchmod ignores the umask, which mkdirat obeys: under umask 077, a 0755 given to mkdirat
        // would end as 0700.
        if (fchmod(made->fd(), mode) != 0) {
            fail_system(made->path(), errno);
        }
        return std::move(*made);
    }
    // An existing folder keeps its mode. A link or file of that name also gives EEXIST, and find
    // then throws for it.
    if (errno != EEXIST) {
        fail_system(path_ / name, errno);
    }
    auto found = find(name);
    if (!found) {
        fail(path_ / name, "was removed as it was looked at");
    }
    return std::move(*found);
}

std::optional<RootFolder> RootFolder::find_below(const fs::path& relative) const {
    // Opened afresh, so the result has its own descriptor and an empty path yields this folder.
    std::optional<RootFolder> at = find(".");
    for (const fs::path& part : relative) {
        // A trailing slash gives an empty last part: "a/b/" is a, b and "".
        if (part.empty() || part == ".") {
            continue;
        }
        at = at->find(part.string());
        if (!at) {
            return std::nullopt;
        }
    }
    return at;
}

std::optional<Descriptor> open_root_file(const RootFolder& folder, const std::string& name) {
    const fs::path shown = folder.path() / name;
    // O_NONBLOCK keeps the open from waiting for a writer on a FIFO; the type is checked below, on
    // the descriptor that is returned.
    Descriptor fd(openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        if (errno == ELOOP) {
            fail(shown, "is a link, which is followed by none of root's changes");
        }
        fail_system(shown, errno);
    }
    struct stat status {};
    if (fstat(fd.get(), &status) != 0) {
        fail_system(shown, errno);
    }
    if (!S_ISREG(status.st_mode)) {
        fail(shown, "is not a regular file");
    }
    if (status.st_nlink != 1) {
        fail(shown, "has more than one hard link, any of which could be another's");
    }
    if (const auto writer = access_list_writer(fd.get(), shown)) {
        fail(shown, *writer);
    }
    return fd;
}

void set_owner_and_mode(int fd, uid_t owner, gid_t group, mode_t mode, const fs::path& shown) {
    if (fchown(fd, owner, group) != 0 || fchmod(fd, mode) != 0) {
        fail_system(shown, errno);
    }
}

}  // namespace pwprompt
