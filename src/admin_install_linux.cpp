#include "admin_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <vector>

#include "account_names_posix.hpp"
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

}  // namespace

void prepare_install_folders(const fs::path& prefix) try {
    if (geteuid() != 0) {
        return;
    }
    fs::path existing = prefix;
    while (missing(existing) && existing.has_relative_path()) {
        existing = existing.parent_path();
    }
    const RootFolder tree = make_below(RootFolder::open(existing, guarded), prefix.lexically_relative(existing));
    const auto no_link_at = [](const RootFolder& folder, const char* name) {
        struct stat status {};
        if (fstatat(folder.fd(), name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
            fail(folder.path() / name, "is a link, which the install would write through");
        }
    };
    const fs::path setting(layout::setting);
    const fs::path written[] = {layout::programs, layout::helpers, layout::manual_pages, layout::admin_manual_pages,
                                setting.parent_path()};
    const std::vector<const char*> names[] = {
        {"pwprompt", "pwprompt-passwd"}, {"pause"}, {"pwprompt.1", "pwprompt-passwd.1"}, {"pwprompt-admin.8"},
        {setting_name}};
    // Everything judged before a folder is made.
    for (const fs::path& place : written) {
        if (!place.is_absolute()) {
            tree.find_below(place);
        } else if (!missing(place)) {
            RootFolder::open(place, guarded);
        }
    }
    for (std::size_t at = 0; at < std::size(written); ++at) {
        const fs::path& place = written[at];
        const RootFolder folder = place.is_absolute() ? make_below(RootFolder::open("/", guarded), place)
                                                      : make_below(tree.find_below(".").value(), place);
        for (const char* name : names[at]) {
            no_link_at(folder, name);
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
