// Mutexes and events under many threads: exact mutual exclusion, lossless
// producer/consumer hand-off, and destruction racing with users.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "varnex.h"

namespace {

constexpr int kThreads = 8;

TEST(SyncConcurrency, MutexGivesExactCount) {
    uint32_t m = SMMutexCreate(0);
    ASSERT_NE(m, 0u);
    constexpr int kRounds = 20000;
    long counter = 0;  // guarded by m only
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Half the threads use a (generous) limit, to cover both paths.
            const int32_t timeout = (t % 2) ? SM_INFINITE : 600000;
            for (int i = 0; i < kRounds; ++i) {
                if (SMMutexLock(m, timeout) != SM_STATUS_SUCCESS) {
                    failures.fetch_add(1);
                    continue;
                }
                ++counter;
                if (SMMutexUnLock(m) != SM_STATUS_SUCCESS) failures.fetch_add(1);
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
    EXPECT_EQ(SMMutexDestroy(m), SM_STATUS_SUCCESS);
}

// Holders that keep the mutex far longer than any spin: all but one
// contender go to sleep at once, the one spinner gives up and sleeps too,
// and every sleeper must still be woken by an unlock (a lost wake-up hangs
// here). Mutual exclusion holds throughout.
TEST(SyncConcurrency, SleepingLockersAreAllWoken) {
    uint32_t m = SMMutexCreate(0);
    ASSERT_NE(m, 0u);
    constexpr int kRounds = 40;
    long counter = 0;  // guarded by m only
    std::atomic<int> inside{0}, overlaps{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                if (SMMutexLock(m, SM_INFINITE) != SM_STATUS_SUCCESS) {
                    failures.fetch_add(1);
                    continue;
                }
                if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                ++counter;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                inside.fetch_sub(1);
                if (SMMutexUnLock(m) != SM_STATUS_SUCCESS) failures.fetch_add(1);
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
    EXPECT_EQ(SMMutexDestroy(m), SM_STATUS_SUCCESS);
}

// The message queue's pattern: producers append under the mutex and set a
// manual-reset event; consumers wait on the event without the mutex, then
// take an item under it and reset the event when they emptied the list.
TEST(SyncConcurrency, ProducerConsumerLosesNothing) {
    uint32_t m = SMMutexCreate(0);
    uint32_t e = SMEventCreate(0, 1, 0);
    ASSERT_NE(m, 0u);
    ASSERT_NE(e, 0u);
    constexpr int kProducers = 4, kConsumers = 4, kItems = 20000;
    std::deque<long> items;  // guarded by m
    std::atomic<long> sum{0};
    std::atomic<long> taken{0};

    std::vector<std::thread> threads;
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&] {
            for (;;) {
                if (SMEventWait(e, SM_INFINITE) != SM_STATUS_SUCCESS) return;
                SMMutexLock(m, SM_INFINITE);
                if (items.empty()) {
                    SMMutexUnLock(m);
                    continue;
                }
                long v = items.front();
                items.pop_front();
                if (items.empty()) SMEventReset(e);
                SMMutexUnLock(m);
                if (v < 0) return;  // stop marker
                sum.fetch_add(v);
                taken.fetch_add(1);
            }
        });
    }
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 1; i <= kItems; ++i) {
                SMMutexLock(m, SM_INFINITE);
                items.push_back(static_cast<long>(p) * kItems + i);
                SMEventSet(e);
                SMMutexUnLock(m);
            }
        });
    }
    for (int p = 0; p < kProducers; ++p) threads[kConsumers + p].join();
    SMMutexLock(m, SM_INFINITE);
    for (int c = 0; c < kConsumers; ++c) items.push_back(-1);
    SMEventSet(e);
    SMMutexUnLock(m);
    for (int c = 0; c < kConsumers; ++c) threads[c].join();

    const long n = static_cast<long>(kProducers) * kItems;
    EXPECT_EQ(taken.load(), n);
    EXPECT_EQ(sum.load(), n * (n + 1) / 2);
    EXPECT_EQ(SMEventDestroy(e), SM_STATUS_SUCCESS);
    EXPECT_EQ(SMMutexDestroy(m), SM_STATUS_SUCCESS);
}

// Two threads hand a token back and forth through two auto-reset events:
// every set must let exactly the one waiter through, or the rounds stall.
TEST(SyncConcurrency, AutoResetPingPong) {
    uint32_t ping = SMEventCreate(0, 0, 0);
    uint32_t pong = SMEventCreate(0, 0, 0);
    ASSERT_NE(ping, 0u);
    ASSERT_NE(pong, 0u);
    constexpr int kRounds = 20000;
    int shared = 0;  // handed over by the events
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (SMEventWait(ping, SM_INFINITE) != SM_STATUS_SUCCESS) return;
            ++shared;
            SMEventSet(pong);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        SMEventSet(ping);
        ASSERT_EQ(SMEventWait(pong, SM_INFINITE), SM_STATUS_SUCCESS);
        ASSERT_EQ(shared, i + 1);
    }
    other.join();
    SMEventDestroy(ping);
    SMEventDestroy(pong);
}

// Lockers and waiters hammer objects that are destroyed under them: every
// call ends (no hang), with success or SM_STATUS_BAD_HANDLE.
TEST(SyncConcurrency, DestroyRacingUsers) {
    for (int round = 0; round < 20; ++round) {
        uint32_t m = SMMutexCreate(0);
        uint32_t e = SMEventCreate(0, round % 2, 0);
        ASSERT_NE(m, 0u);
        ASSERT_NE(e, 0u);
        std::atomic<int> unexpected{0};
        std::atomic<int32_t> last_unexpected{0};
        auto Unexpected = [&](int32_t rc) {
            unexpected.fetch_add(1);
            last_unexpected.store(rc);
        };
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                for (;;) {
                    int32_t rc = SMMutexLock(m, SM_INFINITE);
                    if (rc == SM_STATUS_BAD_HANDLE) return;
                    if (rc != SM_STATUS_SUCCESS) Unexpected(rc);
                    rc = SMMutexUnLock(m);
                    if (rc != SM_STATUS_SUCCESS && rc != SM_STATUS_BAD_HANDLE) Unexpected(rc);
                }
            });
            threads.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                for (;;) {
                    int32_t rc = SMEventWait(e, SM_INFINITE);
                    if (rc == SM_STATUS_BAD_HANDLE) return;
                    if (rc != SM_STATUS_SUCCESS) Unexpected(rc);
                }
            });
        }
        go = true;
        for (int i = 0; i < 20; ++i) {
            SMEventSet(e);
            SMEventReset(e);
        }
        EXPECT_EQ(SMMutexDestroy(m), SM_STATUS_SUCCESS);
        EXPECT_EQ(SMEventDestroy(e), SM_STATUS_SUCCESS);
        for (auto &t : threads) t.join();
        EXPECT_EQ(unexpected.load(), 0) << "last result " << last_unexpected.load();
    }
}

// Threads share one set: each nests its own sets in it, reads, clones and
// sizes the whole tree, then takes its sets back out. The one lock of the
// sets must keep every view consistent.
TEST(SyncConcurrency, SharedSdoSet) {
    uint32_t shared = SMSDOConfigAlloc();
    ASSERT_NE(shared, 0u);
    constexpr int kRounds = 300;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const uint16_t id = static_cast<uint16_t>(100 + t);
            for (int i = 0; i < kRounds; ++i) {
                uint32_t child = SMSDOConfigAlloc();
                uint32_t v = static_cast<uint32_t>(i);
                bool ok = child != 0 && SMSDOConfigAddData(child, 1, 8, &v, 4, 0) == 0 &&
                          SMSDOConfigAddData(shared, id, SM_SDO_TYPE_SDOC, &child, 4, 1) == 0;
                uint32_t size = 0, got = 0;
                ok = ok &&
                     SMSDOConfigGetDataByID(shared, id, nullptr, nullptr, &size) == SM_STATUS_DATA_OVERRUN &&
                     size == 4 && SMSDOConfigGetDataByID(shared, id, nullptr, &got, &size) == 0 &&
                     got == child;
                uint32_t copy = SMSDOConfigClone(shared);
                ok = ok && copy != 0 && SMSDOConfigGetBinarySize(copy) >= 8 && SMSDOConfigFree(copy) == 0;
                ok = ok && SMSDOConfigRemoveData(shared, id, 0, 0) == 0 && SMSDOConfigFree(child) == 0;
                if (!ok) failures.fetch_add(1);
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(SMSDOConfigGetCount(shared), 0u);
    EXPECT_EQ(SMSDOConfigFree(shared), SM_STATUS_SUCCESS);
}

}  // namespace
