// The log mutex as the thread-safety analysis sees it. The mutex itself is
// the support-library handle in the exported global `mutex`; kLogMutex
// (log_state.h) is the capability that stands for it, and LogLock holds it
// for a scope.
#ifndef QLX_LOG_LOG_LOCK_H
#define QLX_LOG_LOG_LOCK_H

#include <pthread.h>

#include "log/log_depth.h"
#include "log/log_state.h"
#include "qlx_log.h"
#include "util/sm_mutex_lock.h"
#include "varnex.h"

namespace qlx::log {

// Holds off thread cancellation for its scope. The log mutex is held across
// system calls that are cancellation points (the stream's writes, opening
// and closing files); a cancellation acted on there would unwind through
// the library's no-throw functions, which ends the process, or leave the
// mutex held. A cancellation that comes meanwhile is acted on at the
// thread's next cancellation point after the scope.
class NoCancel {
public:
    NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
    ~NoCancel() { pthread_setcancelstate(old_, nullptr); }
    NoCancel(const NoCancel &) = delete;
    NoCancel &operator=(const NoCancel &) = delete;

private:
    int old_ = PTHREAD_CANCEL_ENABLE;
};

// Takes the log mutex that is current: one that DebugExit replaced while
// this thread waited for it is given back, and the current one (if any) is
// taken instead, so that no thread holds a mutex that is no longer the
// log's while another thread holds the new one. The handle tried last; *held
// tells whether it is held (false: there is none, or the lock was refused).
uint32_t TakeCurrentLogMutex(bool *held) noexcept;

// Gives up the log mutex `handle` that the library took itself (through
// TakeCurrentLogMutex or the group commit): SMMutexUnLock's result.
inline int32_t GiveLogMutex(uint32_t handle) noexcept {
    g_log.log_mutex_holder.Given();
    return SMMutexUnLock(handle);
}

// In debug builds, ends the process unless the calling thread holds the log
// mutex by one of the library's own locks; in release builds, only tells
// the analysis. For the places where the hold comes from a path the
// analysis cannot follow (the group commit's batches).
inline void AssertLogMutexHeld() QLX_ASSERT_CAPABILITY(kLogMutex) {
    if (!g_log.log_mutex_holder.ByMe()) util::NotHeld("the log mutex");
}

// True when `handle`, which the caller holds, is still the log mutex.
// DebugExit clears the log mutex before it gives the mutex up, so a thread
// that takes the old mutex afterwards sees here that it is no longer the
// log's, and writes nothing with it.
inline bool StillTheLogMutex(uint32_t handle) noexcept {
    return LoadMutex() == handle;
}

// Holds the log mutex, when one exists, for the rest of its scope once
// Take() gave true, with cancellation held off and the thread marked inside
// the log for the whole scope. The callers carry on unlocked when there is
// none or it cannot be taken (Take() gives false), and the analysis counts
// the mutex as held only where Take() gave true:
//
//   LogLock lock;
//   if (lock.Take()) { ... the state the log mutex guards ... }
class QLX_SCOPED_CAPABILITY LogLock {
public:
    LogLock() QLX_EXCLUDES(kLogMutex) {}
    ~LogLock() QLX_RELEASE() {
        if (held_) GiveLogMutex(handle_);
    }
    LogLock(const LogLock &) = delete;
    LogLock &operator=(const LogLock &) = delete;

    // Takes the current log mutex; true when it is held.
    bool Take() QLX_TRY_ACQUIRE(true) {
        handle_ = TakeCurrentLogMutex(&held_);
        return held_;
    }
    // The mutex held, or tried when Take() gave false (0 when none exists).
    uint32_t handle() const { return handle_; }

    // Unlocks, after a Take() that gave true, before the end of the scope:
    // SMMutexUnLock's result.
    int32_t Unlock() QLX_RELEASE() {
        held_ = false;
        return GiveLogMutex(handle_);
    }
    // After a Take() that gave false: SMMutexUnLock's result for the handle
    // tried, which DebugToggle hands back also then.
    int32_t UnlockRefused() const { return SMMutexUnLock(handle_); }

private:
    InLog inside_;        // made before the hold and ended after it
    NoCancel no_cancel_;  // the same
    bool held_ = false;
    uint32_t handle_ = 0;
};

}  // namespace qlx::log

#endif  // QLX_LOG_LOG_LOCK_H
