// The few kernel primitives behind the support library's mutexes and events:
// process-private futex waits and wakes on a 32-bit atomic word, deadlines
// on the monotonic clock, the calling thread's kernel id and a spin hint.
#ifndef VARNEX_FUTEX_H
#define VARNEX_FUTEX_H

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace varnex {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex word must be a plain 32-bit word");

// How often a locker or waiter re-reads its word before it sleeps.
constexpr int kSpinCount = 100;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// A point on the monotonic clock, or none (wait without limit).
class Deadline {
public:
    // Negative: no limit. Otherwise that many milliseconds from now.
    explicit Deadline(int32_t timeout_ms) : infinite_(timeout_ms < 0), zero_(timeout_ms == 0) {
        if (infinite_) return;
        clock_gettime(CLOCK_MONOTONIC, &at_);
        at_.tv_sec += timeout_ms / 1000;
        at_.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
        if (at_.tv_nsec >= 1000000000L) {
            at_.tv_sec += 1;
            at_.tv_nsec -= 1000000000L;
        }
    }
    bool infinite() const { return infinite_; }
    // True for a limit of 0 ms: a single try, no sleep.
    bool immediate() const { return zero_; }
    const timespec *abs() const { return infinite_ ? nullptr : &at_; }

private:
    bool infinite_;
    bool zero_;
    timespec at_{};
};

// Sleeps while *word == expected, until woken or the deadline passes.
// Returns 0 when woken (or spuriously), ETIMEDOUT, EAGAIN when the word no
// longer held `expected`, or EINTR.
inline int FutexWait(std::atomic<uint32_t> *word, uint32_t expected, const Deadline &deadline) {
    long rc = syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG,
                      expected, deadline.abs(), nullptr, FUTEX_BITSET_MATCH_ANY);
    return rc == 0 ? 0 : errno;
}

// Wakes up to `count` threads sleeping on the word (INT_MAX: all).
inline void FutexWake(std::atomic<uint32_t> *word, int count) {
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, count, nullptr,
            nullptr, 0);
}

// The calling thread's kernel id, cached per thread (never 0).
inline uint32_t ThisThreadId() {
    // Zero-initialised, so reading it needs no per-thread init guard.
    static thread_local uint32_t id = 0;
    if (id == 0) id = static_cast<uint32_t>(syscall(SYS_gettid));
    return id;
}

}  // namespace varnex

#endif
