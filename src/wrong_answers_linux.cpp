#include "wrong_answers.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "account_names_posix.hpp"
#include "descriptor_posix.hpp"
#include "failure.hpp"
#include "record_file_linux.hpp"
#include "layout.hpp"
#include "places.hpp"
#include "protection.hpp"
#include "hardening.hpp"
#include "report.hpp"
#include "trusted_path.hpp"

namespace pwprompt {
namespace {

namespace fs = std::filesystem;


// Written over the old record, then cut to its length: a write cut short
// (by a signal, a file-size limit, a full disk) leaves the new line's start
// before the old one's rest, which fails its check value, and the new line
// before the old one's end is two lines; either is damaged, so counts as
// the longest delay, never as fewer wrong answers. A write that fails
// leaves the record cut to its first byte, also damaged: that needs
// neither space nor a larger limit.
void write_record(int fd, const Record& record, const fs::path& shown) {
    const std::string text = record_text(record);
    try {
        if (lseek(fd, 0, SEEK_SET) != 0) {
            fail_system(shown, errno);
        }
        write_all(fd, text, shown);
    } catch (const Failure& error) {
        struct stat status {};
        const bool damaged = fstat(fd, &status) == 0 && status.st_size > 0 && ftruncate(fd, 1) == 0;
        throw Failure(error.what() + std::string(damaged ? "; the record now counts as damaged" : ""));
    }
    if (ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
        fail_system(shown, errno);
    }
}

// The folder, reached by the walk that finds the setting, and only its
// group's: users out of the group can neither reach nor change a record.
Descriptor open_records_folder(const fs::path& folder) {
    try {
        const TrustedPlace place(folder);
        Descriptor opened(openat(place.folder(), place.name().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!opened) {
            fail_system(folder, errno);
        }
        struct stat status {};
        if (fstat(opened.get(), &status) != 0) {
            fail_system(folder, errno);
        }
        const Mark wanted = protection::records(getegid());
        if (!(mark_of(status) == wanted)) {
            fail(folder, "is " + mark_text(mark_of(status)) + ", not " + mark_text(wanted));
        }
        if (const auto outsider = access_list_outsider(opened.get(), folder, getegid())) {
            fail(folder, *outsider);
        }
        return opened;
    } catch (const Failure& error) {
        throw Failure(error.what() + std::string("; mend with ") + layout::repair);
    }
}

// Anything else under the record's name (a link, another user's file, one
// the group cannot write) is removed and made anew, and counts as a damaged
// record.
Descriptor open_record(int folder, const std::string& name, const fs::path& shown, bool& damaged) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        Descriptor file(
            openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0660));
        const int opening = file ? 0 : errno;
        struct stat status {};
        if (file && fstat(file.get(), &status) != 0) {
            fail_system(shown, errno);
        }
        if (file && made_here(status, getuid(), getegid())) {
            // Whatever the caller's umask took away.
            if (status.st_uid == getuid() && (status.st_mode & 0777) != 0660 && fchmod(file.get(), 0660) != 0) {
                fail_system(shown, errno);
            }
            return file;
        }
        if (unlinkat(folder, name.c_str(), 0) != 0) {
            fail_system(shown, opening != 0 ? opening : errno);
        }
        damaged = true;
    }
    fail(shown, "is made anew by another run as it is made");
}


}  // namespace

fs::path records_path() {
    const fs::path built_for(layout::records);
    return built_for.is_absolute() ? built_for : own_tree() / built_for;
}

WrongAnswers::WrongAnswers() {
    // Root is never slowed. A set-user-id copy reads with its owner's
    // rights, which no record of the folder's group guards: refused rather
    // than left to judge answers unslowed.
    if (getuid() == 0) {
        return;
    }
    if (geteuid() != getuid()) {
        fail(own_program(),
             "is set-user-id, under which no wrong answer is slowed; run protect-install, which gives it a group "
             "instead, or take the bit away (chmod u-s)");
    }
    // Without the group, whoever runs the program can read the setting and
    // search it elsewhere.
    if (!runs_with_privileges()) {
        return;
    }
    account_ = account_of(getuid());
    const fs::path folder_path = records_path();
    const Descriptor folder = open_records_folder(folder_path);
    const std::string name = std::to_string(getuid());
    shown_ = folder_path / name;
    bool damaged = false;
    Descriptor file = open_record(folder.get(), name, shown_, damaged);
    {
        const Lock lock(file.get(), shown_);
        const auto stored = read_record(file.get(), shown_, account_);
        reservation_ = reserve(damaged ? std::nullopt : stored, now());
        reservation_.record.account = account_;
        write_record(file.get(), reservation_.record, shown_);
    }
    record_ = file.release();
}

// The record was handed over to this object, its one owner.
WrongAnswers::~WrongAnswers() { Descriptor(record_).reset(); }

void WrongAnswers::tell_wait() const {
    const Millis left = reservation_.slot - now();
    if (record_ < 0 || left <= 0) {
        return;
    }
    const std::string name = account_.empty() ? std::to_string(getuid()) : account_;
    report("pwprompt", waiting_text(reservation_, left, local_time(reservation_.slot, "%H:%M:%S"), name));
}

void WrongAnswers::wait_for_slot() const {
    if (record_ < 0 || reservation_.slot <= now()) {
        return;
    }
    const timespec until{static_cast<time_t>(reservation_.slot / 1000),
                         static_cast<long>(reservation_.slot % 1000 * 1000000)};
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

void WrongAnswers::record(bool right) const {
    if (record_ < 0) {
        return;
    }
    const Lock lock(record_, shown_);
    Record next = judged(read_record(record_, shown_, account_), right, now());
    next.account = account_;
    write_record(record_, next, shown_);
}

}  // namespace pwprompt
