/*
 * Judges the files root's tools take from a build tree, and keeps that tree's record of made
 * folders. check_own_program and read_build_file both go through open_judged, which hands back a
 * descriptor, so the file judged is the file read. note_made_folders adds to the record by taking
 * the lock, reading the old lines and passing the union to write_made_folders, which swaps in a
 * new file. write_made_folders takes no lock itself, so a caller that rewrites what it has read
 * must hold a MadeFoldersLock across both steps.
 */
#include "admin_build.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <sstream>

#include "account_names_posix.hpp"
#include "accounts_linux.hpp"
#include "admin_places.hpp"
#include "descriptor_posix.hpp"
#include "failure.hpp"
#include "places.hpp"
#include "root_tree.hpp"
#include "trusted_path.hpp"

namespace pwprompt {

namespace fs = std::filesystem;

namespace {

constexpr const char* run_there = "what root's tools run and read there";
// Far more than any manifest or record of this project holds.
constexpr std::size_t longest_build_file = 1 << 20;

// The file at path, reached through folders that only root (and the
// running user) may change, and itself changeable by them alone.
std::optional<Descriptor> open_judged(const fs::path& path) {
    // A missing folder gives the same answer as a missing file, nothing, and is so kept apart from
    // a folder that is refused.
    if (missing(path.parent_path())) {
        return std::nullopt;
    }
    const RootFolder folder = RootFolder::open(path.parent_path(), run_there);
    auto fd = open_root_file(folder, path.filename().string());
    if (!fd) {
        return std::nullopt;
    }
    if (const auto owner = untrusted_owner(fd->get(), path)) {
        fail(path, *owner + " owns it, and so could have changed " + run_there);
    }
    struct stat status {};
    if (fstat(fd->get(), &status) != 0) {
        fail_system(path, errno);
    }
    // Write permission for the group passes only where the group is the owner's alone, and the
    // owner was judged just above. Mode 0664 with a private group is accepted, the same mode with
    // a group someone else is in is refused, and 0666 is refused whatever the group.
    if ((status.st_mode & S_IWOTH) != 0 ||
        ((status.st_mode & S_IWGRP) != 0 && !private_group(status.st_uid, status.st_gid))) {
        fail(path, "users other than its owner may write it (mode " + mode_text(status.st_mode) +
                       "), and so could have changed " + run_there);
    }
    return fd;
}

// The set drops repeated lines and sorts the rest, so a folder noted by several installs appears
// once.
std::set<fs::path> lines_of(const std::string& text) {
    std::set<fs::path> lines;
    std::istringstream read(text);
    for (std::string line; std::getline(read, line);) {
        if (!line.empty()) {
            lines.emplace(line);
        }
    }
    return lines;
}

}  // namespace

// open_judged answers nothing for a missing file, which here must be a refusal too, so it is
// turned into ENOENT. The handler around the whole body gives each Failure the same ending.
void check_own_program() try {
    const fs::path program = own_program();
    if (!open_judged(program)) {
        fail_system(program, ENOENT);
    }
} catch (const Failure& refused) {
    throw Failure(refused.what() +
                  std::string("; nothing done: root's tools run only from a build tree that no other user may change"));
}

std::optional<std::string> read_build_file(const fs::path& path) {
    const auto fd = open_judged(path);
    if (!fd) {
        return std::nullopt;
    }
    std::string text = read_up_to(fd->get(), path, longest_build_file);
    if (text.size() > longest_build_file) {
        fail(path, "is too long to be a list that an install wrote");
    }
    return text;
}

// Climbs from the folder until something exists, putting each step in front of the last. With only
// /opt there, /opt/a/b gives /opt/a and then /opt/a/b. The root has no relative path, which ends
// the climb at the latest there.
std::vector<fs::path> missing_folders(const fs::path& folder) {
    std::vector<fs::path> absent;
    for (fs::path at = as_recorded(folder); at.has_relative_path() && missing(at); at = at.parent_path()) {
        absent.insert(absent.begin(), at);
    }
    return absent;
}

// The lock is on the folder, not on the record: the record is replaced by a rename, and a lock on
// the old file would not hold off a run that opens the new one. It lasts as long as folder_ keeps
// the descriptor open.
MadeFoldersLock::MadeFoldersLock(const fs::path& build)
    : folder_(open(build.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!folder_) {
        fail_system(build, errno);
    }
    // LOCK_NB makes flock return at once, so the waiting is done here: 100 pauses of 50 ms are the
    // 5 s the message names. An interrupted call counts as a try like a held lock.
    for (int tries = 0; flock(folder_.get(), LOCK_EX | LOCK_NB) != 0; ++tries) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            fail_system(build, errno);
        }
        if (tries == 100) {
            fail(build / made_folders_name, "locked for 5 s by another of root's tools run from " + utf8_of(build) +
                                                ", which may be stopped; try again once it ends");
        }
        usleep(50 * 1000);
    }
}

void note_made_folders(const std::vector<fs::path>& folders) {
    if (folders.empty()) {
        return;
    }
    const fs::path build = own_tree();
    // Held until the function returns. Without it two runs could read the same old record, and the
    // later rename would drop the folders the earlier one added.
    const MadeFoldersLock held(build);
    const fs::path record = build / made_folders_name;
    std::set<fs::path> known;
    // O_NOFOLLOW refuses a link in the record's place, and O_NONBLOCK keeps the open from hanging
    // if a FIFO stands there.
    if (const Descriptor old(open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)); old) {
        known = lines_of(read_up_to(old.get(), record, longest_build_file));
    }
    known.insert(folders.begin(), folders.end());
    write_made_folders(build, known);
}

// Written whole beside the record and renamed over it, in the one folder
// opened once, never through a link at either name: the build tree may be
// a user's, who builds and then installs with sudo.
void write_made_folders(const fs::path& build, const std::set<fs::path>& folders) {
    const fs::path record = build / made_folders_name;
    const std::string written = std::string(made_folders_name) + ".new";
    const Descriptor folder(open(build.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        fail_system(build, errno);
    }
    std::string text;
    for (const fs::path& made : folders) {
        // A name with a line end in it cannot be written as one line: such
        // a folder is kept, and named, by the uninstall.
        if (made.string().find('\n') == std::string::npos) {
            text += made.string() + "\n";
        }
    }
    // A stopped run may have left this file behind, and the O_EXCL below would then fail. unlinkat
    // removes a link itself, not what it points to.
    if (unlinkat(folder.get(), written.c_str(), 0) != 0 && errno != ENOENT) {
        fail_system(build / written, errno);
    }
    // Reached with no folders, and also when each name was left out for its line end. An absent
    // record already means no folders, so ENOENT is no error.
    if (text.empty()) {
        if (unlinkat(folder.get(), made_folders_name, 0) != 0 && errno != ENOENT) {
            fail_system(record, errno);
        }
        return;
    }
    Descriptor fd(openat(folder.get(), written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
        fail_system(build / written, errno);
    }
    write_all(fd.get(), text, record);
    // Closed before the rename, so that a write error first reported on closing is met while the
    // old record is still in place.
    close_checked(fd, record);
    // The rename swaps the record in one step: a reader finds the old list or the new one, not
    // half of either.
    if (renameat(folder.get(), written.c_str(), folder.get(), made_folders_name) != 0) {
        fail_system(record, errno);
    }
}

std::set<fs::path> made_folders(const fs::path& build) {
    const auto text = read_build_file(build / made_folders_name);
    return text ? lines_of(*text) : std::set<fs::path>();
}

// Works on the text alone and resolves no links. "/opt/x/../y/" becomes "/opt/y/", whose empty
// last name is then dropped to give "/opt/y"; "/" has no relative path and stays as it is. Paths
// must pass through here to compare equal with recorded ones.
fs::path as_recorded(const fs::path& path) {
    fs::path normal = fs::absolute(path).lexically_normal();
    if (normal.filename().empty() && normal.has_relative_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

}  // namespace pwprompt
