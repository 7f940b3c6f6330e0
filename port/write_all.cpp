#include "port/write_all.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>

namespace qlx::port {
namespace {

ssize_t WriteOnce(int fd, const struct iovec *piece, int count) {
    int old = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    const ssize_t n = count == 1 ? write(fd, piece->iov_base, piece->iov_len) : writev(fd, piece, count);
    const int saved = errno;
    pthread_setcancelstate(old, nullptr);
    errno = saved;
    return n;
}

}  // namespace

size_t WriteInOneGo(int fd, const struct iovec *piece, int count) noexcept {
    for (;;) {
        const ssize_t n = WriteOnce(fd, piece, count);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? 0 : static_cast<size_t>(n);
    }
}

}  // namespace qlx::port
