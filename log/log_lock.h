// The log mutex as the thread-safety analysis sees it. The mutex itself is
// the support-library handle in the exported global `mutex`; kLogMutex is
// the capability that stands for it, and LogLock holds it for a scope.
#ifndef QLX_LOG_LOG_LOCK_H
#define QLX_LOG_LOG_LOCK_H

#include <pthread.h>

#include "log/log_depth.h"
#include "log/log_state.h"
#include "qlx_log.h"
#include "util/sm_mutex_lock.h"

namespace qlx::log {

inline util::SmMutexCapability kLogMutex;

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

// Holds the log mutex, when one exists, for its scope, with cancellation
// held off and the thread marked inside the log; the callers carry on
// unlocked when there is none or it cannot be taken (held() is false then).
class QLX_SCOPED_CAPABILITY LogLock {
public:
    LogLock() QLX_ACQUIRE(kLogMutex) : hold_(kLogMutex, LoadMutex()) {}
    ~LogLock() QLX_RELEASE() {}
    LogLock(const LogLock &) = delete;
    LogLock &operator=(const LogLock &) = delete;

    bool held() const { return hold_.held(); }

    // Unlocks before the end of the scope: SMMutexUnLock's result.
    int32_t Unlock() QLX_RELEASE() { return hold_.Unlock(); }

private:
    InLog inside_;        // made before the hold and ended after it
    NoCancel no_cancel_;  // the same
    util::SmMutexHold hold_;
};

}  // namespace qlx::log

#endif  // QLX_LOG_LOG_LOCK_H
