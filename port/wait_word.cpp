#include "port/wait_word.h"

#if defined(__linux__)
#include <sched.h>
#endif

#if defined(__linux__) && !defined(QLX_PORTABLE_SEAM)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#else
#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#endif

namespace qlx::port {

#if defined(__linux__) && !defined(QLX_PORTABLE_SEAM)

void WaitWord(std::atomic<uint32_t> *word, uint32_t expected) noexcept {
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void WakeWord(std::atomic<uint32_t> *word, int32_t count) noexcept {
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

#else

namespace {

// Words share buckets; a wake wakes the whole bucket and every sleeper
// tests its own word again, so sharing costs spurious wake-ups only.
struct Bucket {
    std::mutex lock;
    std::condition_variable changed;
};
constexpr size_t kBuckets = 64;
Bucket g_buckets[kBuckets];

Bucket &BucketOf(const void *word) {
    return g_buckets[(reinterpret_cast<uintptr_t>(word) >> 4) % kBuckets];
}

// A child of fork() has only the thread that forked: a bucket's lock held,
// or a condition variable waited on, by another thread would stay so in the
// child for good. The buckets guard no state of their own (the words are
// atomic), so the child makes them anew.
void RenewBucketsInChild() {
    for (Bucket &b : g_buckets) {
        new (&b.lock) std::mutex();
        new (&b.changed) std::condition_variable();
    }
}

[[maybe_unused]] const bool g_fork_registered = pthread_atfork(nullptr, nullptr, RenewBucketsInChild) == 0;

}  // namespace

void WaitWord(std::atomic<uint32_t> *word, uint32_t expected) noexcept {
    Bucket &b = BucketOf(word);
    try {
        std::unique_lock<std::mutex> hold(b.lock);
        // The waker changes the word before it takes the bucket's lock, so
        // a change made before this test is seen here, and one made after
        // it comes with a notify that this wait receives.
        if (word->load(std::memory_order_acquire) != expected) return;
        b.changed.wait(hold);
    } catch (...) {
        // A lock that cannot be taken makes the wait spurious.
    }
}

void WakeWord(std::atomic<uint32_t> *word, int32_t /*count*/) noexcept {
    Bucket &b = BucketOf(word);
    try {
        std::lock_guard<std::mutex> hold(b.lock);
    } catch (...) {
    }
    b.changed.notify_all();
}

#endif

int CurrentCpu() noexcept {
#if defined(__linux__)
    return sched_getcpu();
#else
    return -1;
#endif
}

}  // namespace qlx::port
