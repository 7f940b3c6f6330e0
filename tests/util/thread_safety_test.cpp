// The run-time half of the lock contracts: a mutex's AssertHeld lets only
// the thread that holds it through, and stops every other caller loudly.
// Built as a debug build whatever the tree's build type (see
// tests/CMakeLists.txt): release builds keep no owner and check nothing.
#include "util/thread_safety.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

using qlx::util::Mutex;

// How a case leaves the mutex before the calling thread asserts it.
enum class Left { kLocked, kTried, kNeverLocked, kUnlocked, kOnOtherThread };

struct HeldCase {
    const char *name;
    Left left;
    bool passes;
};

const HeldCase kCases[] = {
    {"LockedHere", Left::kLocked, true},
    {"TriedHere", Left::kTried, true},
    {"NeverLocked", Left::kNeverLocked, false},
    {"UnlockedAgain", Left::kUnlocked, false},
    {"HeldByAnotherThread", Left::kOnOtherThread, false},
};

class MutexHeld : public ::testing::TestWithParam<HeldCase> {
protected:
    // Takes in one function what TearDown gives back: beyond the analysis.
    void Leave() QLX_NO_THREAD_SAFETY_ANALYSIS {
        switch (GetParam().left) {
            case Left::kLocked:
                m_.Lock();
                break;
            case Left::kTried:
                ASSERT_TRUE(m_.TryLock());
                break;
            case Left::kNeverLocked:
                break;
            case Left::kUnlocked:
                m_.Lock();
                m_.Unlock();
                break;
            case Left::kOnOtherThread:
                other_ = std::thread([this]() QLX_NO_THREAD_SAFETY_ANALYSIS {
                    m_.Lock();
                    taken_.store(true);
                    while (!done_.load()) std::this_thread::yield();
                    m_.Unlock();
                });
                while (!taken_.load()) std::this_thread::yield();
                break;
        }
    }

    void TearDown() override QLX_NO_THREAD_SAFETY_ANALYSIS {
        done_.store(true);
        if (other_.joinable()) other_.join();
        if (GetParam().passes) m_.Unlock();
    }

    Mutex m_;
    std::thread other_;
    std::atomic<bool> taken_{false};
    std::atomic<bool> done_{false};
};

TEST_P(MutexHeld, AssertHeldLetsOnlyTheHolderThrough) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    Leave();
    if (GetParam().passes) {
        m_.AssertHeld();  // returns
    } else {
        EXPECT_DEATH(m_.AssertHeld(), "qlx: a library mutex is not held by the calling thread");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MutexHeld, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HeldCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
