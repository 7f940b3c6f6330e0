#include "port/file_lock.h"

#include <sys/file.h>
#include <time.h>

#include <cerrno>

namespace qlx::port {
namespace {

int Operation(LockKind kind) {
    return kind == LockKind::kShared ? LOCK_SH : LOCK_EX;
}

}  // namespace

bool TryLockFile(int fd, LockKind kind, bool *busy) noexcept {
    for (;;) {
        if (flock(fd, Operation(kind) | LOCK_NB) == 0) {
            *busy = false;
            return true;
        }
        if (errno == EINTR) continue;
        *busy = errno == EWOULDBLOCK;
        return false;
    }
}

bool LockFileWithin(int fd, LockKind kind, int millis, bool *busy) noexcept {
    // Tries again at growing intervals (0.25 ms, doubling up to 8 ms): a
    // lock held for a moment is got at once, a lock held for good costs a
    // dozen tries.
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    long pause_us = 250;
    for (;;) {
        if (TryLockFile(fd, kind, busy)) return true;
        if (!*busy) return false;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long waited_ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited_ms >= millis) return false;
        const long left_us = (millis - waited_ms) * 1000;
        struct timespec pause = {0, (pause_us < left_us ? pause_us : left_us) * 1000};
        nanosleep(&pause, nullptr);
        if (pause_us < 8000) pause_us *= 2;
    }
}

}  // namespace qlx::port
