// The process that holds a typed password keeps it to itself.
#pragma once

namespace pwprompt {

// Keeps the process out of core dumps and away from debuggers attached by
// its own user, where the system offers that. Called first thing, before
// any secret exists. Never fails: a protection the system lacks is skipped.
void protect_process();

// Gives up for good a group the program was started with beyond its
// caller's own (a setgid install, whose group alone may read the setting),
// so that nothing after the setting is read runs with it. The process stays
// protected as protect_process() left it. Throws Failure
// "cannot give up the group <name>: <why>" when the group is still held;
// does nothing for a run without privileges, and nothing on Windows.
void drop_privileges();

}  // namespace pwprompt
