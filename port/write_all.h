// The log's own writes of its lines: one write(2)/writev(2) of all the
// pieces, tried again only when a signal interrupted it before it wrote
// anything. A write that the kernel cut short (a full disk) is not finished
// by a second one: room may come back in between, and so may another
// process's line, which would then split the cut line in two; the caller
// cuts the fragment back out instead. Thread cancellation is held off
// around the call (the callers hold the log mutex across it, and a
// cancellation acted on there would unwind through no-throw code).
//
// The write is inline in its caller, and only an interrupted one is tried
// again out of line: every frame live across the write(2) costs a
// mispredicted return on hosts that refill the return predictor on each
// return from the kernel (see group_commit.h).
#ifndef QLX_PORT_WRITE_ALL_H
#define QLX_PORT_WRITE_ALL_H

#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace qlx::port {

// One write(2) (or writev(2) for several pieces) with cancellation held off.
// The error of a failed call is kept across the cancellation state's
// change; a call that succeeded has none to keep (and reaching errno is a
// call into the C library of its own).
inline ssize_t WriteOnce(int fd, const struct iovec *piece, int count) noexcept {
    int old = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    const ssize_t n = count == 1 ? write(fd, piece->iov_base, piece->iov_len) : writev(fd, piece, count);
    if (n >= 0) {
        pthread_setcancelstate(old, nullptr);
        return n;
    }
    const int saved = errno;
    pthread_setcancelstate(old, nullptr);
    errno = saved;
    return n;
}

// WriteInOneGo after a first call that a signal interrupted before it
// wrote anything.
size_t WriteAgain(int fd, const struct iovec *piece, int count) noexcept;

// The bytes written: all of them, or fewer when the write was cut short or
// failed.
inline size_t WriteInOneGo(int fd, const struct iovec *piece, int count) noexcept {
    const ssize_t n = WriteOnce(fd, piece, count);
    if (n >= 0) return static_cast<size_t>(n);
    return errno == EINTR ? WriteAgain(fd, piece, count) : 0;
}

}  // namespace qlx::port

#endif  // QLX_PORT_WRITE_ALL_H
