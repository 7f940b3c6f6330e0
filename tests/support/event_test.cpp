// Events: manual and auto reset, time limits, destruction under waiters.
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

// Drives the SMEvent calls through single-threaded checks with zero-limit waits and through
// threads blocked inside SMEventWait. The fixture keeps the handles its tests make and destroys
// them at teardown, and it shares one counter of successful passes between the waiting threads and
// the test body. A test that starts waiters sets the event until all have passed and then joins
// them, because teardown does not join and destroying a joinable std::thread ends the process.
class EventTest : public ::testing::Test {
protected:
    // A zero handle fails the test but does not stop it, since EXPECT_NE is not fatal; the handle
    // is still recorded and returned.
    uint32_t Make(uint32_t manual, uint32_t initial) {
        uint32_t e = SMEventCreate(0, manual, initial);
        EXPECT_NE(e, 0u);
        made_.push_back(e);
        return e;
    }
    void TearDown() override {
        for (uint32_t e : made_) SMEventDestroy(e);
    }

    // Starts `n` threads that each wait on `e` without limit and count the
    // successful waits in passed_; returns once all of them have started.
    void StartWaiters(uint32_t e, int n) {
        // Waiters hold a reference to this local, which is sound because each touches it once,
        // before its wait, and the loop below does not return until all n have done so.
        std::atomic<int> started{0};
        for (int i = 0; i < n; ++i) {
            waiters_.emplace_back([this, e, &started] {
                started.fetch_add(1);
                // A wait that ends with any other status leaves the counter alone, so a missing
                // pass shows up as a short count.
                if (SMEventWait(e, SM_INFINITE) == SM_STATUS_SUCCESS) passed_.fetch_add(1);
            });
        }
        while (started.load() < n) std::this_thread::yield();
        // Let them reach their sleep; the tests hold either way.
        std::this_thread::sleep_for(milliseconds(30));
    }
    // Returns at n or more, so it cannot show that too many passed; callers compare the exact
    // count afterwards.
    void AwaitPassed(int n) {
        while (passed_.load() < n) std::this_thread::sleep_for(milliseconds(1));
    }
    // The waits have no limit, so this returns only once every waiter has been released.
    void JoinWaiters() {
        for (auto &t : waiters_) t.join();
        waiters_.clear();
    }

    std::vector<uint32_t> made_;
    std::vector<std::thread> waiters_;
    std::atomic<int> passed_{0};
};

TEST(EventCreate, RefusesUnknownFlags) {
    EXPECT_EQ(SMEventCreate(1, 1, 0), 0u);
}

TEST_F(EventTest, InitialState) {
    struct Case {
        uint32_t manual, initial;
        int32_t first, second;  // results of two zero-limit waits
    };
    // The last row tells the two modes apart: with manual 0 and initial 1, the first wait passes
    // and clears the event, so the second times out, while with manual 1 both pass.
    const Case cases[] = {
        {1, 0, SM_STATUS_TIMEOUT, SM_STATUS_TIMEOUT},
        {1, 1, SM_STATUS_SUCCESS, SM_STATUS_SUCCESS},
        {0, 0, SM_STATUS_TIMEOUT, SM_STATUS_TIMEOUT},
        {0, 1, SM_STATUS_SUCCESS, SM_STATUS_TIMEOUT},
    };
    for (const Case &c : cases) {
        uint32_t e = Make(c.manual, c.initial);
        EXPECT_EQ(SMEventWait(e, 0), c.first) << c.manual << c.initial;
        EXPECT_EQ(SMEventWait(e, 0), c.second) << c.manual << c.initial;
    }
}

TEST_F(EventTest, ManualResetStaysSetUntilReset) {
    uint32_t e = Make(1, 0);
    EXPECT_EQ(SMEventSet(e), SM_STATUS_SUCCESS);  // nobody waits
    EXPECT_EQ(SMEventSet(e), SM_STATUS_SUCCESS);  // already set
    for (int i = 0; i < 3; ++i) EXPECT_EQ(SMEventWait(e, SM_INFINITE), SM_STATUS_SUCCESS);
    EXPECT_EQ(SMEventReset(e), SM_STATUS_SUCCESS);
    EXPECT_EQ(SMEventReset(e), SM_STATUS_SUCCESS);
    EXPECT_EQ(SMEventWait(e, 0), SM_STATUS_TIMEOUT);
}

TEST_F(EventTest, ManualResetSetReleasesEveryWaiter) {
    uint32_t e = Make(1, 0);
    StartWaiters(e, 5);
    EXPECT_EQ(passed_.load(), 0);
    EXPECT_EQ(SMEventSet(e), SM_STATUS_SUCCESS);
    JoinWaiters();
    EXPECT_EQ(passed_.load(), 5);
}

// A set that is reset at once releases at least one sleeper and may leave
// the others asleep; the next set that stays releases every one left.
TEST_F(EventTest, ManualResetSetThenResetLosesNoWaiter) {
    uint32_t e = Make(1, 0);
    StartWaiters(e, 5);
    EXPECT_EQ(SMEventSet(e), SM_STATUS_SUCCESS);
    EXPECT_EQ(SMEventReset(e), SM_STATUS_SUCCESS);
    // Holds back the second set until one sleeper has passed, so that pass is owed to the first
    // set alone.
    AwaitPassed(1);
    EXPECT_EQ(SMEventSet(e), SM_STATUS_SUCCESS);
    JoinWaiters();
    EXPECT_EQ(passed_.load(), 5);
}

TEST_F(EventTest, AutoResetSetReleasesOneWaiter) {
    uint32_t e = Make(0, 0);
    StartWaiters(e, 3);
    for (int released = 1; released <= 3; ++released) {
        EXPECT_EQ(SMEventSet(e), SM_STATUS_SUCCESS);
        // Sets do not add up, so each pass must be seen before the next set; two sets with no pass
        // between them would release one waiter and leave another blocked in the join.
        AwaitPassed(released);
        // Gives a wrongly released second waiter time to be counted before the exact check.
        std::this_thread::sleep_for(milliseconds(20));
        EXPECT_EQ(passed_.load(), released) << "one set let more than one waiter through";
    }
    JoinWaiters();
    // The last pass cleared the event again.
    EXPECT_EQ(SMEventWait(e, 0), SM_STATUS_TIMEOUT);
}

TEST_F(EventTest, AutoResetSetWithoutWaiterIsKeptForTheNextWait) {
    uint32_t e = Make(0, 0);
    EXPECT_EQ(SMEventSet(e), SM_STATUS_SUCCESS);
    EXPECT_EQ(SMEventSet(e), SM_STATUS_SUCCESS);  // no count: still one pass
    EXPECT_EQ(SMEventWait(e, SM_INFINITE), SM_STATUS_SUCCESS);
    EXPECT_EQ(SMEventWait(e, 0), SM_STATUS_TIMEOUT);
    EXPECT_EQ(SMEventSet(e), SM_STATUS_SUCCESS);
    EXPECT_EQ(SMEventReset(e), SM_STATUS_SUCCESS);
    EXPECT_EQ(SMEventWait(e, 0), SM_STATUS_TIMEOUT);
}

TEST_F(EventTest, WaitRunsOutAfterItsLimit) {
    for (uint32_t manual : {0u, 1u}) {
        uint32_t e = Make(manual, 0);
        auto start = Clock::now();
        EXPECT_EQ(SMEventWait(e, 80), SM_STATUS_TIMEOUT);
        auto waited = Clock::now() - start;
        EXPECT_GE(waited, milliseconds(80));
        EXPECT_LT(waited, std::chrono::seconds(20));
    }
}

TEST_F(EventTest, TimedWaitPassesWhenSetInTime) {
    uint32_t e = Make(1, 0);
    // If the set comes before this thread reaches its wait, the manual-reset event is still set
    // and the wait passes all the same.
    auto waiter = std::async(std::launch::async, [e] { return SMEventWait(e, 60000); });
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(SMEventSet(e), SM_STATUS_SUCCESS);
    EXPECT_EQ(waiter.get(), SM_STATUS_SUCCESS);
}

TEST_F(EventTest, WaitersWakeWithBadHandleOnDestroy) {
    for (uint32_t manual : {0u, 1u}) {
        // Created without Make, because the test destroys the event itself and teardown must not
        // destroy it again.
        uint32_t e = SMEventCreate(0, manual, 0);
        ASSERT_NE(e, 0u);
        std::vector<std::future<int32_t>> waits;
        for (int32_t timeout : {SM_INFINITE, SM_INFINITE, 600000}) {
            waits.push_back(std::async(std::launch::async, [e, timeout] { return SMEventWait(e, timeout); }));
        }
        // A thread that is late and waits only after the destroy gets the same bad-handle status,
        // so the result does not hang on this pause.
        std::this_thread::sleep_for(milliseconds(30));
        ASSERT_EQ(SMEventDestroy(e), SM_STATUS_SUCCESS);
        for (auto &f : waits) EXPECT_EQ(f.get(), SM_STATUS_BAD_HANDLE) << "manual " << manual;
        EXPECT_EQ(SMEventSet(e), SM_STATUS_BAD_HANDLE);
        EXPECT_EQ(SMEventReset(e), SM_STATUS_BAD_HANDLE);
        EXPECT_EQ(SMEventWait(e, 0), SM_STATUS_BAD_HANDLE);
    }
}

}  // namespace
