#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace hos {

// Writes all of `size` bytes from `data` to `fd`, again after interruptions and short writes;
// false with `errno` set when the descriptor takes no more.
inline bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace hos
