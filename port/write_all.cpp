#include "port/write_all.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>

namespace qlx::port {
namespace {

ssize_t WriteOnce(int fd, struct iovec *piece, int count) {
    int old = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    const ssize_t n = count == 1 ? write(fd, piece->iov_base, piece->iov_len) : writev(fd, piece, count);
    const int saved = errno;
    pthread_setcancelstate(old, nullptr);
    errno = saved;
    return n;
}

}  // namespace

size_t WriteAll(int fd, struct iovec *piece, int count) noexcept {
    size_t written = 0;
    while (count > 0) {
        const ssize_t n = WriteOnce(fd, piece, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
        size_t left = static_cast<size_t>(n);
        while (count > 0 && left >= piece->iov_len) {
            left -= piece->iov_len;
            ++piece;
            --count;
        }
        if (count > 0) {
            piece->iov_base = static_cast<char *>(piece->iov_base) + left;
            piece->iov_len -= left;
        }
    }
    return written;
}

}  // namespace qlx::port
