// The process that holds a typed password keeps it to itself.
#pragma once

namespace pwprompt {

// Keeps the process out of core dumps and away from debuggers attached by
// its own user, where the system offers that. Called first thing, before
// any secret exists. Never fails: a protection the system lacks is skipped.
void protect_process();

}  // namespace pwprompt
