#include "admin_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <vector>

#include "account_names_posix.hpp"
#include "admin_build.hpp"
#include "admin_places.hpp"
#include "descriptor_posix.hpp"
#include "failure.hpp"
#include "layout.hpp"
#include "root_tree.hpp"

namespace pwprompt {

namespace fs = std::filesystem;

namespace {

// Each missing folder of relative below from, made 0755 whatever the umask.
RootFolder make_below(RootFolder from, const fs::path& relative) {
    for (const fs::path& part : relative.relative_path()) {
        if (!part.empty() && part != ".") {
            from = from.make(part.string(), 0755);
        }
    }
    return from;
}

// The deepest folder on the way to path that exists.
fs::path existing_part(fs::path path) {
    while (missing(path) && path.has_relative_path()) {
        path = path.parent_path();
    }
    return path;
}

// Throws Failure for a link where the install would write one of the names.
void no_link_at(const RootFolder& folder, const std::vector<const char*>& names) {
    for (const char* name : names) {
        struct stat status {};
        if (fstatat(folder.fd(), name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
            fail(folder.path() / name, "is a link, which the install would write through");
        }
    }
}

// The folder at place as far as it exists, judged: an absolute place by
// the walk from /, a relative one below the prefix, where no link is
// followed. The names are judged where the whole folder exists.
void judge(const fs::path& prefix, const fs::path& place, const std::vector<const char*>& names) {
    if (place.is_absolute()) {
        const fs::path found = existing_part(place);
        const RootFolder folder = RootFolder::open(found, guarded);
        if (found == place) {
            no_link_at(folder, names);
        }
        return;
    }
    const fs::path found = existing_part(prefix);
    const RootFolder tree = RootFolder::open(found, guarded);
    if (found != prefix) {
        return;
    }
    std::optional<RootFolder> at = tree.find_below(".");
    for (const fs::path& part : place) {
        if (part.empty() || part == ".") {
            continue;
        }
        at = at->find(part.string());
        if (!at) {
            return;
        }
    }
    no_link_at(*at, names);
}

}  // namespace

void prepare_install_folders(const fs::path& prefix) try {
    const fs::path setting(layout::setting);
    const fs::path written[] = {layout::programs, layout::helpers, layout::manual_pages, layout::admin_manual_pages,
                                setting.parent_path()};
    const std::vector<const char*> names[] = {
        {"pwprompt", "pwprompt-passwd"}, {"pause"}, {"pwprompt.1", "pwprompt-passwd.1"}, {"pwprompt-admin.8"},
        {setting_name}};
    // CMake's manifest is a list of lines, which such a name would split.
    if (prefix.string().find_first_of(";\n") != std::string::npos) {
        fail(prefix, "holds a ';' or a line end, which the install's manifest cannot list, nor the uninstall read");
    }
    std::vector<fs::path> made;
    for (const fs::path& place : written) {
        for (const fs::path& folder : missing_folders(placed(prefix, place.string().c_str()))) {
            if (std::find(made.begin(), made.end(), folder) == made.end()) {
                made.push_back(folder);
            }
        }
    }
    if (geteuid() != 0) {
        // An ordinary user's install makes its folders through CMake.
        note_made_folders(made);
        return;
    }
    // Everything judged before a folder is made.
    for (std::size_t at = 0; at < std::size(written); ++at) {
        judge(prefix, written[at], names[at]);
    }
    note_made_folders(made);
    const fs::path existing = existing_part(prefix);
    const RootFolder tree = make_below(RootFolder::open(existing, guarded), prefix.lexically_relative(existing));
    for (const fs::path& place : written) {
        if (place.is_absolute()) {
            make_below(RootFolder::open("/", guarded), place);
        } else {
            make_below(tree.find_below(".").value(), place);
        }
    }
} catch (const Failure& refused) {
    throw Failure(refused.what() + std::string("; nothing installed"));
}

void take_set_id_bits(const fs::path& prefix) {
    std::optional<RootFolder> programs;
    try {
        programs = RootFolder::open(prefix, guarded).find_below(layout::programs);
    } catch (const Failure&) {
        // Only an ordinary user's install gets here: root's was judged.
        return;
    }
    for (const char* name : {"pwprompt", "pwprompt-passwd"}) {
        const fs::path shown = programs ? programs->path() / name : fs::path();
        const Descriptor old(programs ? openat(programs->fd(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                                      : -1);
        struct stat status {};
        if (old && fstat(old.get(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 06000) != 0 &&
            fchmod(old.get(), status.st_mode & 0777) != 0) {
            fail(shown, "cannot take its set-id bits away before replacing it: " + system_text(errno));
        }
    }
}

}  // namespace pwprompt
