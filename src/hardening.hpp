// The process that holds a typed password keeps it to itself.
#pragma once

namespace pwprompt {

// Keeps the process out of core dumps and away from debuggers attached by
// its own user, where the system offers that. Called first thing, before
// any secret exists. Never fails: a safeguard the system lacks is skipped.
void harden_process();

// Gives up for good a group and a user the program was started with beyond
// its caller's own (a setgid install, whose group alone may read the
// setting, or a careless setuid one), so that nothing after the setting is
// read runs with them. The process stays hardened as harden_process()
// left it. Throws Failure "cannot give up the group <name>: <why>" or
// "cannot give up the user <name>: <why>" when one is still held; does
// nothing for a run without privileges, and nothing on Windows.
void drop_privileges();

// Whether the program was started with more than its caller may do: setuid,
// setgid, or with AT_SECURE set for another reason. It stays so after
// drop_privileges. Linux only: Windows has no such programs.
bool runs_with_privileges();

}  // namespace pwprompt
