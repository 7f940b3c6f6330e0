// Locking contracts the compiler checks. Clang's thread-safety analysis
// (-Wthread-safety, on in every clang build: see the clang preset) reads these attributes;
// other compilers see nothing. A comment "guarded by the lock" becomes
// QLX_GUARDED_BY(lock), and "REQUIRES: the lock held" QLX_REQUIRES(lock), so
// that an access without the lock is a build error rather than a race.
//
// The standard mutex of libstdc++ carries no attributes, so the lock here is
// a std::mutex wrapped in a type that does (util/sm_mutex_lock.h adds the
// support library's handle mutexes).
//
// The analysis sees only what it can follow: a body it does not analyse
// (the no-throw guards, the fork handlers) or a caller outside the library
// can still reach a REQUIRES function without the lock. Debug builds
// therefore also check at run time: a Mutex knows the thread that holds it,
// and m.AssertHeld() at the top of such a function stops the process with a
// message when the calling thread is not that thread.
#ifndef QLX_UTIL_THREAD_SAFETY_H
#define QLX_UTIL_THREAD_SAFETY_H

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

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

// Ends the process after a lock contract was broken at run time: `what`
// names the lock that the calling thread should hold.
[[noreturn]] inline void NotHeld(const char *what) noexcept {
    std::fprintf(stderr, "qlx: %s is not held by the calling thread\n", what);
    std::abort();
}

// The thread that holds a lock, for the run-time check. Kept in debug
// builds only; release builds keep nothing and check nothing.
class HeldBy {
public:
#ifndef NDEBUG
    void Taken() noexcept {
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void Given() noexcept {
        owner_.store(std::thread::id(), std::memory_order_relaxed);
    }
    bool ByMe() const noexcept {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
#else
    void Taken() noexcept {}
    void Given() noexcept {}
    bool ByMe() const noexcept {
        return true;
    }
#endif

private:
#ifndef NDEBUG
    std::atomic<std::thread::id> owner_{};
#endif
};

// A std::mutex the analysis can see.
class QLX_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;

    void Lock() QLX_ACQUIRE() {
        m_.lock();
        held_by_.Taken();
    }
    bool TryLock() QLX_TRY_ACQUIRE(true) {
        if (!m_.try_lock()) return false;
        held_by_.Taken();
        return true;
    }
    void Unlock() QLX_RELEASE() {
        held_by_.Given();
        m_.unlock();
    }

    // In debug builds, ends the process unless the calling thread holds the
    // mutex; in release builds, only tells the analysis.
    void AssertHeld() const QLX_ASSERT_CAPABILITY(this) {
        if (!held_by_.ByMe()) NotHeld("a library mutex");
    }

private:
    std::mutex m_;
    HeldBy held_by_;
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
