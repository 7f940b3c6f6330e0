// Locking contracts of the stand-in, checked by clang's thread-safety
// analysis (-Wthread-safety); other compilers see nothing. The stand-in is a
// library of its own and keeps its own macros, so that nothing of it is
// needed to build the product against another platform library.
#ifndef VARNEX_THREAD_SAFETY_H
#define VARNEX_THREAD_SAFETY_H

#include <mutex>

#if defined(__clang__)
#define VARNEX_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define VARNEX_THREAD_ATTRIBUTE(x)
#endif

#define VARNEX_GUARDED_BY(x) VARNEX_THREAD_ATTRIBUTE(guarded_by(x))
#define VARNEX_REQUIRES(...) VARNEX_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define VARNEX_ACQUIRE(...) VARNEX_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define VARNEX_RELEASE(...) VARNEX_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define VARNEX_NO_THREAD_SAFETY_ANALYSIS VARNEX_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace varnex {

// A std::mutex the analysis can see.
class VARNEX_THREAD_ATTRIBUTE(capability("mutex")) Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;

    void Lock() VARNEX_ACQUIRE() { m_.lock(); }
    void Unlock() VARNEX_RELEASE() { m_.unlock(); }

private:
    std::mutex m_;
};

// Holds a Mutex for its scope.
class VARNEX_THREAD_ATTRIBUTE(scoped_lockable) MutexLock {
public:
    explicit MutexLock(Mutex &m) VARNEX_ACQUIRE(m) : m_(m) { m_.Lock(); }
    ~MutexLock() VARNEX_RELEASE() { m_.Unlock(); }
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

private:
    Mutex &m_;
};

}  // namespace varnex

#endif  // VARNEX_THREAD_SAFETY_H
