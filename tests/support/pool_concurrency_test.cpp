// The small-block pool behind SMAllocMem across threads: a thread that ends
// hands its cached blocks back, blocks freed after their allocating thread
// ended are reused, a block is never handed to two owners, and a child
// forked while other threads use the pool can allocate.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "common/process_memory.h"
#include "common/queue_helpers.h"
#include "qlx_queue.h"
#include "varnex.h"

namespace qlx::test {
namespace {

#if defined(__SANITIZE_THREAD__)
constexpr int kScale = 10;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int kScale = 10;
#else
constexpr int kScale = 1;
#endif
#else
constexpr int kScale = 1;
#endif

// Under AddressSanitizer the pool is left out: what is left to test is
// the sanitizer's own allocator, which moreover can hang a child forked
// while another thread allocates.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPoolBuiltIn = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPoolBuiltIn = false;
#else
constexpr bool kPoolBuiltIn = true;
#endif
#else
constexpr bool kPoolBuiltIn = true;
#endif

constexpr int kWarmThreads = 500 / kScale;  // thread stacks, heap arenas and caches settle
constexpr int kChurnThreads = 10000 / kScale;
constexpr int kBlocksPerThread = 100;
// Noise only: a thread that left its 2 KiB batch behind would add ~20 MiB.
constexpr size_t kChurnMargin = 4 * kMiB;

// Small blocks freed at the end of their thread, after the pool's own
// per-thread state is gone: made before the thread's first allocation, so
// destroyed after everything the allocation set up.
struct LateFree {
    std::vector<void *> blocks;
    ~LateFree() {
        for (void *b : blocks) SMFreeMem(b);
    }
};
thread_local LateFree t_late;

// What one short-lived thread does with the pool.
enum class Churn {
    kOneQueuePut,       // a node, freed by the test thread after this one ended
    kAllocFreeOwn,      // blocks allocated and freed by the thread itself
    kFreedAfterExit,    // blocks handed over and freed after the thread ended
    kFreedAtThreadEnd,  // blocks freed by a thread_local destructor
};

struct ChurnCase {
    const char *name;
    Churn churn;
};

class PoolChurn : public ::testing::TestWithParam<ChurnCase> {
protected:
    void SetUp() override { ASSERT_EQ(QueueInit(&q_), 0); }
    void TearDown() override {
        CaptureStdoutOf([this] { QueueDestroy(q_); });
    }

    // Starts `threads` threads one after another, each doing the case's work.
    void Run(int threads) {
        std::vector<void *> handed;
        for (int t = 0; t < threads; ++t) {
            std::thread worker([&] { Work(handed); });
            worker.join();
            if (GetParam().churn == Churn::kOneQueuePut) {
                void *m = nullptr;
                ASSERT_EQ(QueueGet(q_, &m), 0);
            }
            for (void *b : handed) SMFreeMem(b);
            handed.clear();
        }
    }

private:
    void Work(std::vector<void *> &handed) {
        switch (GetParam().churn) {
            case Churn::kOneQueuePut:
                EXPECT_EQ(QueuePut(q_, Msg(1)), 0);
                break;
            case Churn::kAllocFreeOwn:
            case Churn::kFreedAfterExit: {
                void *blocks[kBlocksPerThread];
                for (auto &b : blocks) {
                    b = SMAllocMem(32);
                    ASSERT_NE(b, nullptr);
                    *static_cast<volatile char *>(b) = 1;  // touched, as a node is
                }
                if (GetParam().churn == Churn::kAllocFreeOwn) {
                    for (void *b : blocks) SMFreeMem(b);
                } else {
                    handed.assign(blocks, blocks + kBlocksPerThread);
                }
                break;
            }
            case Churn::kFreedAtThreadEnd:
                t_late.blocks.reserve(kBlocksPerThread);
                for (int i = 0; i < kBlocksPerThread; ++i) {
                    void *b = SMAllocMem(32);
                    ASSERT_NE(b, nullptr);
                    *static_cast<volatile char *>(b) = 1;
                    t_late.blocks.push_back(b);
                }
                break;
        }
    }

    MsgQueue *q_ = nullptr;
};

TEST_P(PoolChurn, ShortLivedThreadsDoNotGrowMemory) {
    if (!kPoolBuiltIn) GTEST_SKIP() << "no pool under AddressSanitizer";
    Run(kWarmThreads);
    const size_t before = ResidentBytes();
    Run(kChurnThreads);
    const size_t after = ResidentBytes();
    const double grown =
        (static_cast<double>(after) - static_cast<double>(before)) / static_cast<double>(kMiB);
    std::printf("%s: %d threads grew resident memory by %.2f MiB\n", GetParam().name, kChurnThreads, grown);
    // Under ThreadSanitizer the churn still checks the ends of threads for
    // races; resident memory is the sanitizer's there.
    if (kRssMeaningful) {
        EXPECT_LE(after, before + kChurnMargin)
            << grown << " MiB kept by " << kChurnThreads << " ended threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Pool, PoolChurn,
                         ::testing::Values(ChurnCase{"OneQueuePut", Churn::kOneQueuePut},
                                           ChurnCase{"AllocFreeOwn", Churn::kAllocFreeOwn},
                                           ChurnCase{"FreedAfterExit", Churn::kFreedAfterExit},
                                           ChurnCase{"FreedAtThreadEnd", Churn::kFreedAtThreadEnd}),
                         [](const ::testing::TestParamInfo<ChurnCase> &info) { return info.param.name; });

// A block in use is never handed out again: threads (in waves, so that
// caches end and are reused) stamp each block they get, pass it through a
// shared pile to whichever thread comes next and check the stamp before
// freeing it.
TEST(PoolSharing, BlocksPassedBetweenThreadsKeepTheirContents) {
    struct Stamped {
        void *block;
        uint64_t stamp;
    };
    constexpr int kWaves = 4;
    constexpr int kThreads = 8;
    constexpr int kSteps = 20000 / kScale;
    std::mutex pile_lock;
    std::vector<Stamped> pile;
    std::atomic<int> broken{0};
    std::atomic<uint64_t> next_stamp{1};
    auto check_and_free = [&](const Stamped &s) {
        const auto *words = static_cast<const uint64_t *>(s.block);
        for (int w = 0; w < 4; ++w) {
            if (words[w] != s.stamp + static_cast<uint64_t>(w)) broken.fetch_add(1);
        }
        SMFreeMem(s.block);
    };
    for (int wave = 0; wave < kWaves; ++wave) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kSteps; ++i) {
                    Stamped mine{SMAllocMem(32), next_stamp.fetch_add(4)};
                    if (mine.block == nullptr) {
                        broken.fetch_add(1);
                        return;
                    }
                    auto *words = static_cast<uint64_t *>(mine.block);
                    for (int w = 0; w < 4; ++w) words[w] = mine.stamp + static_cast<uint64_t>(w);
                    Stamped taken{nullptr, 0};
                    {
                        std::lock_guard<std::mutex> guard(pile_lock);
                        pile.push_back(mine);
                        // Keep a few hundred in flight; take the oldest-but-one
                        // so blocks change hands between threads.
                        if (pile.size() > 300) {
                            taken = pile[pile.size() / 2];
                            pile[pile.size() / 2] = pile.back();
                            pile.pop_back();
                        }
                    }
                    if (taken.block != nullptr) check_and_free(taken);
                }
            });
        }
        for (auto &t : threads) t.join();
    }
    for (const Stamped &s : pile) check_and_free(s);
    EXPECT_EQ(broken.load(), 0) << "blocks overwritten while in use, or not given";
}

// Threads that take and give back more blocks than their caches hold, all
// at once, so that batches go into and out of the shared depot from every
// side: a block that two threads got (a batch taken twice, or taken while
// another thread gave it back) shows in the stamps.
TEST(PoolSharing, BatchesThroughTheDepotHaveOneOwner) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 4000 / kScale;
    constexpr int kBlocks = 300;  // more than a cache holds
    std::atomic<int> broken{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            void *blocks[kBlocks];
            for (int round = 0; round < kRounds; ++round) {
                const uint64_t stamp = (static_cast<uint64_t>(t) << 32) | static_cast<uint64_t>(round);
                for (int i = 0; i < kBlocks; ++i) {
                    blocks[i] = SMAllocMem(32);
                    if (blocks[i] == nullptr) {
                        broken.fetch_add(1);
                        return;
                    }
                    auto *words = static_cast<uint64_t *>(blocks[i]);
                    for (int w = 0; w < 4; ++w) words[w] = stamp + static_cast<uint64_t>(i);
                }
                for (int i = 0; i < kBlocks; ++i) {
                    const auto *words = static_cast<const uint64_t *>(blocks[i]);
                    for (int w = 0; w < 4; ++w) {
                        if (words[w] != stamp + static_cast<uint64_t>(i)) broken.fetch_add(1);
                    }
                    SMFreeMem(blocks[i]);
                }
            }
        });
    }
    go.store(true, std::memory_order_release);
    for (auto &t : threads) t.join();
    EXPECT_EQ(broken.load(), 0) << "blocks overwritten while in use, or not given";
}

// A fork while other threads allocate and free: the child can still use
// the pool (no lock is left held in it), and so can the parent.
TEST(PoolFork, ChildOfABusyProcessCanAllocate) {
    if (!kPoolBuiltIn) GTEST_SKIP() << "no pool under AddressSanitizer";
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        std::vector<void *> blocks;
        while (!stop.load(std::memory_order_relaxed)) {
            for (int i = 0; i < 200; ++i) blocks.push_back(SMAllocMem(32));
            for (void *b : blocks) SMFreeMem(b);
            blocks.clear();
        }
    });
    for (int i = 0; i < 20; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(10);  // a child stuck on a lock dies instead of hanging the test
            // Nothing but the pool here: the C heap of a sanitizer may
            // itself hang in a child forked while another thread allocates.
            void *blocks[1000];
            for (auto &b : blocks) {
                b = SMAllocMem(32);
                if (b == nullptr) _exit(2);
            }
            for (void *b : blocks) SMFreeMem(b);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
    stop.store(true);
    busy.join();
}

}  // namespace
}  // namespace qlx::test
