/*
 * Repeats a line's write for as long as signals interrupt it.
 */
#include "port/write_all.h"

namespace qlx::port {

size_t WriteAgain(int fd, const struct iovec *piece, int count) noexcept {
    for (;;) {
        const ssize_t n = WriteOnce(fd, piece, count);
        if (n < 0 && errno == EINTR) continue;
        // After a failure gives 0, errno still holds the write's error.
        return n < 0 ? 0 : static_cast<size_t>(n);
    }
}

}  // namespace qlx::port
