// Locking contracts the compiler checks. Clang's thread-safety analysis
// (-Wthread-safety, on in every clang build: see the clang preset) reads these attributes;
// other compilers see nothing. A comment "guarded by the lock" becomes
// QLX_GUARDED_BY(lock), and "REQUIRES: the lock held" QLX_REQUIRES(lock), so
// that an access without the lock is a build error rather than a race.
//
// The standard mutex of libstdc++ carries no attributes, so the lock here is
// a std::mutex wrapped in a type that does (util/sm_mutex_lock.h adds the
// support library's handle mutexes).
#ifndef QLX_UTIL_THREAD_SAFETY_H
#define QLX_UTIL_THREAD_SAFETY_H

#include <mutex>

#if defined(__clang__)
#define QLX_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define QLX_THREAD_ATTRIBUTE(x)
#endif

#define QLX_CAPABILITY(name) QLX_THREAD_ATTRIBUTE(capability(name))
#define QLX_SCOPED_CAPABILITY QLX_THREAD_ATTRIBUTE(scoped_lockable)
#define QLX_GUARDED_BY(x) QLX_THREAD_ATTRIBUTE(guarded_by(x))
#define QLX_PT_GUARDED_BY(x) QLX_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define QLX_REQUIRES(...) QLX_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define QLX_ACQUIRE(...) QLX_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define QLX_RELEASE(...) QLX_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define QLX_TRY_ACQUIRE(...) QLX_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define QLX_ASSERT_CAPABILITY(x) QLX_THREAD_ATTRIBUTE(assert_capability(x))
#define QLX_EXCLUDES(...) QLX_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define QLX_RETURN_CAPABILITY(x) QLX_THREAD_ATTRIBUTE(lock_returned(x))
#define QLX_NO_THREAD_SAFETY_ANALYSIS QLX_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace qlx::util {

// A std::mutex the analysis can see.
class QLX_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;

    void Lock() QLX_ACQUIRE() { m_.lock(); }
    bool TryLock() QLX_TRY_ACQUIRE(true) { return m_.try_lock(); }
    void Unlock() QLX_RELEASE() { m_.unlock(); }

private:
    std::mutex m_;
};

// Holds a Mutex for its scope.
class QLX_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex &m) QLX_ACQUIRE(m) : m_(m) { m_.Lock(); }
    ~MutexLock() QLX_RELEASE() { m_.Unlock(); }
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

private:
    Mutex &m_;
};

}  // namespace qlx::util

#endif  // QLX_UTIL_THREAD_SAFETY_H
