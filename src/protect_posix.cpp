#include "protect.hpp"

#include <sys/prctl.h>

namespace pwprompt {

// Not dumpable: no core file, and only a process with the right to trace
// any process may read our memory or attach. It lasts until the next exec,
// so the commands we start are not affected.
void protect_process() {
    static_cast<void>(prctl(PR_SET_DUMPABLE, 0, 0, 0, 0));
}

}  // namespace pwprompt
