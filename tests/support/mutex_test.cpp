// Mutexes: non-recursive ownership, time limits and destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "varnex.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A mutex destroyed at the end of the test unless the test did it.
class MutexTest : public ::testing::Test {
protected:
    // Handle 0 stands for failure. If creation fails, gtest skips the test body but still runs
    // TearDown.
    void SetUp() override {
        m_ = SMMutexCreate(0);
        ASSERT_NE(m_, 0u);
    }
    // The result is not checked, because some tests have already destroyed the mutex and this
    // second call then gets a stale handle.
    void TearDown() override { SMMutexDestroy(m_); }
    uint32_t m_ = 0;
};

// Runs `fn` on another thread and gives its result.
template <typename Fn>
auto OnOtherThread(Fn fn) {
    // The async policy forces a new thread, so a lock taken in fn has another owner than the
    // caller. get() waits for the end, which keeps variables that fn captured by reference alive.
    return std::async(std::launch::async, fn).get();
}

TEST(MutexCreate, RefusesUnknownFlags) {
    EXPECT_EQ(SMMutexCreate(1), 0u);
}

TEST_F(MutexTest, LockAndUnlockWithAndWithoutLimit) {
    // Covers no limit, a single try and a limit in milliseconds; each round must leave the mutex
    // free for the next.
    for (int32_t timeout : {SM_INFINITE, 0, 1000}) {
        ASSERT_EQ(SMMutexLock(m_, timeout), SM_STATUS_SUCCESS) << timeout;
        EXPECT_EQ(SMMutexUnLock(m_), SM_STATUS_SUCCESS) << timeout;
    }
}

TEST_F(MutexTest, RelockByHolderIsDeadlockAtOnce) {
    ASSERT_EQ(SMMutexLock(m_, SM_INFINITE), SM_STATUS_SUCCESS);
    EXPECT_EQ(SMMutexLock(m_, SM_INFINITE), SM_STATUS_DEADLOCK);
    // The limit plays no part: the holder can never be released by its own wait, so the answer is
    // a deadlock and not a timeout after 5 seconds.
    EXPECT_EQ(SMMutexLock(m_, 5000), SM_STATUS_DEADLOCK);
    // Still held once: one unlock frees it for another thread.
    EXPECT_EQ(SMMutexUnLock(m_), SM_STATUS_SUCCESS);
    EXPECT_EQ(SMMutexUnLock(m_), SM_STATUS_NOT_OWNER);
    // Lock and unlock run on the same thread, since only the owner may unlock.
    EXPECT_EQ(OnOtherThread([&] { return SMMutexLock(m_, 0) == 0 && SMMutexUnLock(m_) == 0; }), true);
}

TEST_F(MutexTest, UnlockByNonOwnerIsRefused) {
    EXPECT_EQ(SMMutexUnLock(m_), SM_STATUS_NOT_OWNER);  // nobody holds it
    ASSERT_EQ(SMMutexLock(m_, SM_INFINITE), SM_STATUS_SUCCESS);
    EXPECT_EQ(OnOtherThread([&] { return SMMutexUnLock(m_); }), SM_STATUS_NOT_OWNER);
    // The refused unlock changed nothing: the holder still holds it.
    EXPECT_EQ(OnOtherThread([&] { return SMMutexLock(m_, 0); }), SM_STATUS_TIMEOUT);
    EXPECT_EQ(SMMutexUnLock(m_), SM_STATUS_SUCCESS);
}

TEST_F(MutexTest, TimedLockOfHeldMutexRunsOut) {
    ASSERT_EQ(SMMutexLock(m_, SM_INFINITE), SM_STATUS_SUCCESS);
    for (int32_t timeout : {0, 1, 120}) {
        // Taken before the thread is started, so the measured time includes the whole wait and the
        // lower bound holds.
        auto start = Clock::now();
        EXPECT_EQ(OnOtherThread([&] { return SMMutexLock(m_, timeout); }), SM_STATUS_TIMEOUT) << timeout;
        auto waited = Clock::now() - start;
        EXPECT_GE(waited, milliseconds(timeout)) << timeout;
        // The wide margin lets a busy machine be late without failing the test.
        EXPECT_LT(waited, milliseconds(timeout) + std::chrono::seconds(20)) << timeout;
    }
    EXPECT_EQ(SMMutexUnLock(m_), SM_STATUS_SUCCESS);
}

TEST_F(MutexTest, TimedLockSucceedsWhenReleasedInTime) {
    ASSERT_EQ(SMMutexLock(m_, SM_INFINITE), SM_STATUS_SUCCESS);
    std::promise<void> trying;
    // Fulfils the promise just before it tries to lock, so the main thread does not release the
    // mutex before this thread is running.
    auto waiter = std::async(std::launch::async, [&] {
        trying.set_value();
        int32_t rc = SMMutexLock(m_, 60000);
        if (rc == SM_STATUS_SUCCESS) SMMutexUnLock(m_);
        return rc;
    });
    trying.get_future().wait();
    // Makes it likely that the other thread is already waiting; if it is not, the lock still
    // succeeds.
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(SMMutexUnLock(m_), SM_STATUS_SUCCESS);
    EXPECT_EQ(waiter.get(), SM_STATUS_SUCCESS);
}

TEST_F(MutexTest, DestroyWhileHeldByCaller) {
    ASSERT_EQ(SMMutexLock(m_, SM_INFINITE), SM_STATUS_SUCCESS);
    EXPECT_EQ(SMMutexDestroy(m_), SM_STATUS_SUCCESS);
    // The old handle is now unknown, which is reported ahead of any question of ownership.
    EXPECT_EQ(SMMutexUnLock(m_), SM_STATUS_BAD_HANDLE);
    EXPECT_EQ(SMMutexLock(m_, 0), SM_STATUS_BAD_HANDLE);
    // A new mutex, maybe in a reused slot, starts free and unowned.
    uint32_t fresh = SMMutexCreate(0);
    ASSERT_NE(fresh, 0u);
    EXPECT_EQ(SMMutexUnLock(fresh), SM_STATUS_NOT_OWNER);
    EXPECT_EQ(OnOtherThread([&] { return SMMutexLock(fresh, 0) == 0 && SMMutexUnLock(fresh) == 0; }), true);
    SMMutexDestroy(fresh);
}

TEST_F(MutexTest, BlockedLockersWakeWithBadHandleOnDestroy) {
    ASSERT_EQ(SMMutexLock(m_, SM_INFINITE), SM_STATUS_SUCCESS);
    std::atomic<int> started{0};
    std::vector<std::future<int32_t>> lockers;
    for (int32_t timeout : {SM_INFINITE, SM_INFINITE, 600000}) {
        // The limit is captured by value, because the loop variable changes while the threads are
        // still running.
        lockers.push_back(std::async(std::launch::async, [&, timeout] {
            started.fetch_add(1);
            return SMMutexLock(m_, timeout);
        }));
    }
    while (started.load() < 3) std::this_thread::yield();
    // Give them time to go to sleep; the result is the same if they have not.
    std::this_thread::sleep_for(milliseconds(50));
    ASSERT_EQ(SMMutexDestroy(m_), SM_STATUS_SUCCESS);
    // Neither the lockers without a limit nor the one with 600000 ms may sleep on after the mutex
    // is gone.
    for (auto &f : lockers) EXPECT_EQ(f.get(), SM_STATUS_BAD_HANDLE);
}

TEST_F(MutexTest, ReleaseHandsOverToABlockedLocker) {
    ASSERT_EQ(SMMutexLock(m_, SM_INFINITE), SM_STATUS_SUCCESS);
    std::atomic<bool> got{false};
    std::thread t([&] {
        if (SMMutexLock(m_, SM_INFINITE) == SM_STATUS_SUCCESS) {
            got = true;
            SMMutexUnLock(m_);
        }
    });
    std::this_thread::sleep_for(milliseconds(30));
    // The flag is set only with the lock held, so it must stay false as long as this thread holds
    // the mutex, however far the other one has come.
    EXPECT_FALSE(got.load());
    EXPECT_EQ(SMMutexUnLock(m_), SM_STATUS_SUCCESS);
    // Joining first ensures that the other thread has set the flag and released the mutex before
    // TearDown destroys it.
    t.join();
    EXPECT_TRUE(got.load());
}

}  // namespace
