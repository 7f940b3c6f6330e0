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

// Holds the support-library mutex `handle` for the rest of its scope once
// Take() gave true (SMMutexLock without a time limit). A handle of 0 (none
// could be made) or a lock that is refused leaves the scope unlocked, and
// the analysis counts the capability as held only where Take() gave true:
// a caller that carries on without the lock cannot touch what it guards.
//
//   SmMutexHold hold(capability, handle);
//   if (hold.Take()) { ... the guarded state ... }
class QLX_SCOPED_CAPABILITY SmMutexHold {
public:
    SmMutexHold([[maybe_unused]] const SmMutexCapability &capability, uint32_t handle)
        QLX_EXCLUDES(capability)
        : handle_(handle) {}
    ~SmMutexHold() QLX_RELEASE() {
        if (held_) SMMutexUnLock(handle_);
    }
    SmMutexHold(const SmMutexHold &) = delete;
    SmMutexHold &operator=(const SmMutexHold &) = delete;

    // Locks; true when the mutex is held.
    bool Take() QLX_TRY_ACQUIRE(true) {
        held_ = handle_ != 0 && SMMutexLock(handle_, SM_INFINITE) == SM_STATUS_SUCCESS;
        return held_;
    }

    // Unlocks, after a Take() that gave true, before the end of the scope,
    // and hands back SMMutexUnLock's result.
    int32_t Unlock() QLX_RELEASE() {
        held_ = false;
        return SMMutexUnLock(handle_);
    }
    // After a Take() that gave false: SMMutexUnLock's result for the handle
    // (for the callers whose contract hands it back also then).
    int32_t UnlockRefused() const { return SMMutexUnLock(handle_); }

private:
    const uint32_t handle_;
    bool held_ = false;
};

}  // namespace qlx::util

#endif  // QLX_UTIL_SM_MUTEX_LOCK_H
