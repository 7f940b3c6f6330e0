// A mutex that is handed to its waiters in the order they came. A plain
// mutex lets a thread that unlocks and locks again at once take it back
// before the woken waiter runs, so a thread that takes it in a loop can
// keep another one out for good; the log's shifts are taken that way (a
// caller shifting files one after another) while a waiter may hold the
// log mutex, and so keep every print of the process waiting.
#ifndef QLX_UTIL_FIFO_MUTEX_H
#define QLX_UTIL_FIFO_MUTEX_H

#include <condition_variable>
#include <mutex>

#include "util/thread_safety.h"

namespace qlx::util {

class QLX_CAPABILITY("mutex") FifoMutex {
public:
    FifoMutex() = default;
    FifoMutex(const FifoMutex &) = delete;
    FifoMutex &operator=(const FifoMutex &) = delete;

    void Lock() QLX_ACQUIRE();
    // Waits at most `millis` for the mutex; false when it was not handed over.
    bool LockWithin(int millis) QLX_TRY_ACQUIRE(true);
    void Unlock() QLX_RELEASE();

    // Across fork(): the forking thread takes the mutex and its inner lock
    // (no other thread is half way through a lock or an unlock), the parent
    // lets both go, and the child forgets the waiters, which are threads
    // that do not exist there.
    void HoldForFork() QLX_ACQUIRE();
    void ReleaseInParent() QLX_RELEASE();
    void ReleaseInChild() QLX_RELEASE();

private:
    struct Waiter {
        std::condition_variable turn;
        bool handed = false;
        Waiter *next = nullptr;
    };
    bool Wait(std::unique_lock<std::mutex> &inner, int millis);
    void Remove(Waiter *waiter);

    std::mutex inner_;
    bool held_ = false;
    Waiter *first_ = nullptr;  // the waiters, oldest first
    Waiter *last_ = nullptr;
};

}  // namespace qlx::util

#endif  // QLX_UTIL_FIFO_MUTEX_H
