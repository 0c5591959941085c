#include "descriptor_posix.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pwprompt {

std::string system_text(SystemError error) { return std::strerror(error); }

void DescriptorTraits::close(int fd) noexcept { ::close(fd); }

// An interrupted close has closed the descriptor all the same on Linux.
void close_checked(Descriptor& file, const Subject& shown) {
    if (::close(file.release()) != 0 && errno != EINTR) {
        fail_system(shown, errno);
    }
}

std::string read_up_to(int fd, const Subject& shown, std::size_t limit) {
    std::string bytes(limit + 1, '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail_system(shown, errno);
        }
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

void write_all(int fd, std::string_view text, const Subject& shown) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail_system(shown, errno);
        }
        // Nothing written and no error: asking again would loop for ever.
        if (n == 0) {
            fail(shown, "nothing could be written");
        }
        done += static_cast<std::size_t>(n);
    }
}

// Clears the flag on the open file, which the programs sharing it see too;
// it is not put back, as a blocking descriptor is what a shell expects.
void make_blocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1 && (flags & O_NONBLOCK) != 0) {
        static_cast<void>(fcntl(fd, F_SETFL, flags & ~O_NONBLOCK));
    }
}

}  // namespace pwprompt
