// A descriptor: the system's, or on Windows the C runtime's, closed by its
// one owner whichever way the scope is left.
#pragma once

#include "owned.hpp"

namespace pwprompt {

struct DescriptorTraits {
    using Value = int;
    static int none() noexcept { return -1; }
    static bool holds(int fd) noexcept { return fd >= 0; }
    // close, or _close on Windows.
    static void close(int fd) noexcept;
};

using Descriptor = Owned<DescriptorTraits>;

}  // namespace pwprompt
