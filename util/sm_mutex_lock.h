// The support library's mutexes as the thread-safety analysis sees them.
// Such a mutex is known by its handle, a number the analysis cannot follow,
// so the state it guards names an SmMutexCapability instead: one object
// that stands for the mutex (the log mutex, the queue's mutex), which
// SmMutexHold acquires for a scope.
#ifndef QLX_UTIL_SM_MUTEX_LOCK_H
#define QLX_UTIL_SM_MUTEX_LOCK_H

#include <cstdint>

#include "util/thread_safety.h"
#include "varnex.h"

namespace qlx::util {

class QLX_CAPABILITY("mutex") SmMutexCapability {};

// Holds the support-library mutex `handle` for its scope (SMMutexLock
// without a time limit). A handle of 0 (none could be made) or a lock that
// is refused leaves the scope unlocked, and held() tells so: the callers
// decide whether to carry on without it. The analysis counts the
// capability as held either way.
class QLX_SCOPED_CAPABILITY SmMutexHold {
public:
    SmMutexHold([[maybe_unused]] const SmMutexCapability &capability, uint32_t handle) QLX_ACQUIRE(capability)
        : handle_(handle), held_(handle != 0 && SMMutexLock(handle, SM_INFINITE) == SM_STATUS_SUCCESS) {}
    ~SmMutexHold() QLX_RELEASE() {
        if (held_) SMMutexUnLock(handle_);
    }
    SmMutexHold(const SmMutexHold &) = delete;
    SmMutexHold &operator=(const SmMutexHold &) = delete;

    bool held() const { return held_; }

    // Unlocks before the end of the scope and hands back SMMutexUnLock's
    // result (the handle's, also when the lock was refused).
    int32_t Unlock() QLX_RELEASE() {
        held_ = false;
        return SMMutexUnLock(handle_);
    }

private:
    const uint32_t handle_;
    bool held_;
};

}  // namespace qlx::util

#endif  // QLX_UTIL_SM_MUTEX_LOCK_H
