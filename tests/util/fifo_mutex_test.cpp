// The mutex handed over in turn: waiters get it in the order they came, a
// thread that unlocks and locks again at once goes behind them, a timed
// wait gives up without taking a turn away, and a child forked while others
// waited can take it at once.
#include "util/fifo_mutex.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using qlx::util::FifoMutex;

// A lock tried in one check and let go in another, which the thread-safety
// analysis cannot follow.
bool Taken(FifoMutex &m, int millis) QLX_NO_THREAD_SAFETY_ANALYSIS {
    return m.LockWithin(millis);
}
void Release(FifoMutex &m) QLX_NO_THREAD_SAFETY_ANALYSIS {
    m.Unlock();
}

// Waits until `count` reaches `want` (the threads under test have queued).
void AwaitCount(const std::atomic<int> &count, int want) {
    while (count.load() < want) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(FifoMutex, WaitersGetItInTheOrderTheyCame) {
    constexpr int kWaiters = 5;
    FifoMutex m;
    m.Lock();
    std::mutex order_lock;
    std::vector<int> order;
    std::atomic<int> queued{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&, i] {
            queued.fetch_add(1);
            m.Lock();
            {
                std::lock_guard<std::mutex> hold(order_lock);
                order.push_back(i);
            }
            m.Unlock();
        });
        AwaitCount(queued, i + 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // in the queue before the next comes
    }
    m.Unlock();
    for (auto &t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(FifoMutex, AnUnlockAndRelockGoesBehindTheWaiter) {
    FifoMutex m;
    m.Lock();
    std::atomic<bool> waited{false}, got{false};
    std::thread waiter([&] {
        waited.store(true);
        m.Lock();
        got.store(true);
        m.Unlock();
    });
    while (!waited.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m.Unlock();
    m.Lock();  // handed over only after the waiter had its turn
    EXPECT_TRUE(got.load());
    m.Unlock();
    waiter.join();
}

TEST(FifoMutex, ATimedWaitGivesUpAndLeavesTheQueueSound) {
    FifoMutex m;
    ASSERT_TRUE(Taken(m, 0));  // free: taken without waiting
    EXPECT_FALSE(Taken(m, 0));
    EXPECT_FALSE(Taken(m, 20));
    std::atomic<bool> got{false};
    std::thread later([&] {
        m.Lock();
        got.store(true);
        m.Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Release(m);  // hands over to `later`, not to the waiter that gave up
    later.join();
    EXPECT_TRUE(got.load());
    ASSERT_TRUE(Taken(m, 0));
    Release(m);
}

TEST(FifoMutex, AChildForgetsTheParentsWaiters) {
    FifoMutex m;
    m.Lock();
    std::atomic<int> queued{0};
    std::thread forker([&] {
        queued.fetch_add(1);
        m.HoldForFork();  // first in the queue
        const pid_t child = fork();
        if (child == 0) {
            m.ReleaseInChild();
            // The waiter behind this thread does not exist here: the mutex
            // is free, not handed to it.
            const bool taken = Taken(m, 0);
            if (taken) Release(m);
            _exit(taken && Taken(m, 0) ? 0 : 1);
        }
        m.ReleaseInParent();  // hands over to the waiter
        int status = -1;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    });
    AwaitCount(queued, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        queued.fetch_add(1);
        m.Lock();
        got.store(true);
        m.Unlock();
    });
    AwaitCount(queued, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m.Unlock();
    forker.join();
    waiter.join();
    EXPECT_TRUE(got.load());
}

}  // namespace
