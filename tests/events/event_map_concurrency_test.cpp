// The event map while unrelated queues are created and destroyed: every
// QueueDestroy takes QEventMutex away and the next insert makes a new one,
// yet no insert or read may fail for it and no two threads may be inside
// the map at once (TSan sees the latter; the counts below see both).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/queue_helpers.h"
#include "qlx_events.h"
#include "qlx_queue.h"

namespace {

using qlx::test::CaptureStdoutOf;

constexpr int kThreads = 4;

class EventMapChurnTest : public ::testing::Test {
protected:
    void SetUp() override {
        qlx::test::DrainEventMap();
        qlx::test::ResetEventMutex();
    }
    void TearDown() override { qlx::test::DrainEventMap(); }

    // Runs `work` on kThreads threads while another thread creates and
    // destroys a queue in a loop; gives the number of destroys made. No
    // lock or release of QEventMutex may be reported failed meanwhile.
    template <typename Work>
    long WithQueueChurn(Work work) {
        std::atomic<bool> done{false};
        std::atomic<long> destroys{0};
        const std::string out = CaptureStdoutOf([&] {
            std::thread churn([&] {
                while (!done.load()) {
                    MsgQueue *q = nullptr;
                    if (QueueInit(&q) == 0) QueueDestroy(q);
                    destroys.fetch_add(1);
                }
            });
            std::vector<std::thread> workers;
            for (int t = 0; t < kThreads; ++t) workers.emplace_back([&, t] { work(t); });
            for (auto &w : workers) w.join();
            done = true;
            churn.join();
        });
        EXPECT_EQ(out.find("failed"), std::string::npos);
        return destroys.load();
    }
};

TEST_F(EventMapChurnTest, InsertsNeverFailAndCountEveryRepeat) {
    constexpr int kPerThread = 2000;
    constexpr int kDistinct = 100;  // each event repeated kPerThread / kDistinct times
    std::vector<std::vector<int32_t>> results(kThreads);
    const long destroys = WithQueueChurn([&](int t) {
        for (int i = 0; i < kPerThread; ++i) {
            const std::string nexus = "n" + std::to_string(i % kDistinct);
            results[t].push_back(InsertEventinQueue(t, nexus.c_str(), "2", "d", i));
        }
    });
    EXPECT_GT(destroys, 0);
    for (int t = 0; t < kThreads; ++t) {
        int stored = 0, counted = 0, other = 0;
        for (int32_t rc : results[t]) (rc == 0 ? stored : rc == 1 ? counted : other)++;
        EXPECT_EQ(other, 0) << "thread " << t;
        EXPECT_EQ(stored, kDistinct) << "thread " << t;
        EXPECT_EQ(counted, kPerThread - kDistinct) << "thread " << t;
    }
    ASSERT_EQ(events.size(), static_cast<size_t>(kThreads * kDistinct));
    for (const auto &entry : events) {
        ASSERT_NE(entry.second, nullptr);
        EXPECT_EQ(entry.second->counter, static_cast<uint32_t>(kPerThread / kDistinct)) << entry.first;
    }
}

TEST_F(EventMapChurnTest, ReadsNeverFailAndHandOutEachEntryOnce) {
    constexpr int kEntries = 2000;
    CaptureStdoutOf([&] {
        for (int k = 0; k < kEntries; ++k) {
            const std::string desc = "event " + std::to_string(k);
            ASSERT_EQ(InsertEventinQueue(k, "n", "2", desc.c_str(), k), 0);
            ASSERT_EQ(InsertEventinQueue(k, "n", "2", "again", -1), 1);
        }
    });
    // Thread t reads the positions p = t, t + kThreads, ...; index n - p
    // selects position p (the index 0 stands for position 0).
    std::vector<int> failures(kThreads), wrong(kThreads);
    WithQueueChurn([&](int t) {
        for (int p = t; p < kEntries; p += kThreads) {
            int32_t key = -1, trap = 0;
            uint32_t counter = 0;
            char desc[1024] = "";
            const uint32_t index = p == 0 ? 0 : static_cast<uint32_t>(kEntries - p);
            if (readQEventMaps(&key, &counter, desc, &trap, index) != 0) {
                ++failures[t];
            } else if (key != p || counter != 2 || trap != p || desc != "event " + std::to_string(p)) {
                ++wrong[t];
            }
        }
    });
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
    }
    for (const auto &entry : events) EXPECT_EQ(entry.second, nullptr) << entry.first;
}

}  // namespace
