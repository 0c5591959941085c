#include "hardening.hpp"

namespace pwprompt {

// Windows has no per-process switch against dumps or debuggers by the same
// user; what it offers here is keeping the secrets' pages out of the page
// file, which the buffers that hold them do themselves.
void harden_process() {}

// No setgid here: the setting is kept from other users by its folder's
// access rights, not by a privilege of the program.
void drop_privileges() {}

}  // namespace pwprompt
