#include "port/file_lock.h"

#include <sys/file.h>

#include <cerrno>

namespace qlx::port {
namespace {

int Operation(LockKind kind) {
    return kind == LockKind::kShared ? LOCK_SH : LOCK_EX;
}

}  // namespace

bool LockFile(int fd, LockKind kind) noexcept {
    for (;;) {
        if (flock(fd, Operation(kind)) == 0) return true;
        if (errno != EINTR) return false;
    }
}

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

}  // namespace qlx::port
