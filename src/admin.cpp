// pwprompt-admin: the changes root makes to an installed tree, for the
// commands people type (scripts/protect-install, scripts/uninstall) and for
// the install itself. Every folder on the way to what it changes is judged
// by the programs' own walk before anything is changed, and every change is
// made through a descriptor that walk opened.
//
//   pwprompt-admin protect PREFIX [GROUP]
//   pwprompt-admin uninstall [--purge] BUILD
//   pwprompt-admin before-install PREFIX
//   pwprompt-admin after-install PREFIX

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "account_names_posix.hpp"
#include "admin_build.hpp"
#include "admin_install.hpp"
#include "admin_places.hpp"
#include "admin_protect.hpp"
#include "admin_uninstall.hpp"
#include "failure.hpp"
#include "layout.hpp"
#include "report.hpp"

namespace {

// The tool's messages are those of the command that ran it.
const char* command_of(const std::string& mode) {
    if (mode == "protect") {
        return "protect-install";
    }
    if (mode == "uninstall") {
        return "uninstall";
    }
    return "install";
}

// The records' folders that protecting the tree makes, noted for the
// uninstall as the install notes its own, before they are made.
void protect_noting_folders(const pwprompt::InstalledTree& tree, const std::string& prefix, gid_t group,
                            const char* command) {
    pwprompt::note_made_folders(pwprompt::missing_folders(pwprompt::placed(prefix, pwprompt::layout::records)));
    tree.protect(group, command);
}

int protect(const std::string& prefix, const std::string& group_name) {
    pwprompt::require_root();
    pwprompt::check_own_program();
    const pwprompt::InstalledTree tree(prefix);
    const gid_t group = pwprompt::group_for_protection(group_name);
    protect_noting_folders(tree, prefix, group, "protect-install");
    tree.check_usable(group);
    pwprompt::say("protect-install: " + tree.protected_summary(group_name));
    // Before the line on standard error, in a log of both.
    std::fflush(stdout);
    tree.tell_if_published("protect-install");
    return 0;
}

int uninstall(const std::string& build, bool purge) {
    const pwprompt::Removal removal(build, purge);
    removal.remove_installed_files();
    removal.remove_setting();
    removal.remove_records();
    removal.remove_own_folders();
    return removal.finish();
}

// Before anything is copied: a tree root installs into may not lead
// outside its own folders, and the old programs lose their set-id bits.
int before_install(const std::string& prefix) {
    pwprompt::prepare_install_folders(prefix);
    pwprompt::take_set_id_bits(prefix);
    return 0;
}

// A tree that was protected is protected again (protection.hpp judges it),
// one whose marks disagree is left as it is with the mend named, and a
// setting that still holds the published password is named.
int after_install(const std::string& prefix) {
    if (geteuid() != 0) {
        // An ordinary user's install is told what it can be, and never
        // fails for it.
        try {
            pwprompt::InstalledTree(prefix).tell_if_published("install");
        } catch (const pwprompt::Failure&) {
        }
        return 0;
    }
    const pwprompt::InstalledTree tree(prefix);
    std::optional<gid_t> group;
    try {
        group = tree.protected_group();
    } catch (const pwprompt::Failure& disagreeing) {
        // The files are in place; what was not protected is left as it was,
        // and root is told the mend.
        pwprompt::report("install", disagreeing.what());
    }
    if (group) {
        pwprompt::require_group_of_its_own(*group);
        protect_noting_folders(tree, prefix, *group, "install");
        tree.check_usable(*group);
        pwprompt::say("install: protected again: " + tree.protected_summary(pwprompt::group_name(*group)));
        std::fflush(stdout);
    }
    tree.tell_if_published("install");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "protect" && (argc == 3 || argc == 4)) {
            return protect(argv[2], argc == 4 ? argv[3] : pwprompt::layout::protected_group);
        }
        if (mode == "uninstall" && argc == 3) {
            return uninstall(argv[2], false);
        }
        if (mode == "uninstall" && argc == 4 && std::string(argv[2]) == "--purge") {
            return uninstall(argv[3], true);
        }
        if (mode == "before-install" && argc == 3) {
            return before_install(argv[2]);
        }
        if (mode == "after-install" && argc == 3) {
            return after_install(argv[2]);
        }
        std::fputs("pwprompt-admin: usage: pwprompt-admin protect PREFIX [GROUP] | uninstall [--purge] BUILD | "
                   "before-install PREFIX | after-install PREFIX\n",
                   stderr);
        return 2;
    } catch (const std::exception& error) {
        pwprompt::report(command_of(mode), error.what());
        return 1;
    }
}
