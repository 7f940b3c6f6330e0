// Memory kept by the small-block pool behind SMAllocMem over repeated
// fill/drain cycles of a queue: every cycle after the first reuses the
// first one's blocks, also when the pool's address range has run out and
// the heap serves the rest of a fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "common/process_memory.h"
#include "common/queue_helpers.h"
#include "qlx_queue.h"
#include "support/pool.h"
#include "varnex.h"

namespace qlx::test {
namespace {

constexpr uint32_t kMessages = uint32_t{1} << 20;  // one fill
constexpr size_t kSmall = varnex::pool::kSmallBlock;
constexpr int kRounds = 4;
static_assert(sizeof(MsgNode) <= kSmall, "the queue's nodes are the pool's blocks");
// WithinTheRange stays within it, and PastTheEndOfTheRange can hold half a
// fill in the range with room to spare for what the process took before.
static_assert(varnex::pool::kRangeBlocks >= 2 * size_t{kMessages}, "a fill fits the range twice");
// Heap and page-rounding noise: far below the 16 MiB that half a fill of
// lost nodes would add.
constexpr size_t kMargin = 4 * kMiB;

struct CycleCase {
    const char *name;
    // Whether the pool's range holds only half a fill when the cycles begin:
    // the rest of the range is held (never written) through the cycles.
    bool past_the_end;
};

// Takes every small block the pool's range still has, in a process where
// nothing has freed a pool block yet: the pool carves its range from the
// low address up, so each block follows the one before it until the range
// is used up, and the first one that does not is the C heap's. That one is
// given back; the range's blocks are appended to `held`. Returns where the
// range ends.
const char *TakeTheRestOfTheRange(std::vector<void *> &held) {
    char *last = nullptr;
    for (;;) {
        auto *block = static_cast<char *>(SMAllocMem(kSmall));
        if (block == nullptr) {
            ADD_FAILURE() << "no small block";
            return nullptr;
        }
        if (last != nullptr && block != last + kSmall) {
            SMFreeMem(block);
            return last + kSmall;
        }
        held.push_back(block);
        last = block;
    }
}

// How many of the queue's nodes lie outside the pool's range, which ends at
// `end`: the C heap's. REQUIRES: no other thread uses the queue.
size_t NodesPastTheRange(const MsgQueue *q, const char *end) {
    const char *begin = end - varnex::pool::kRangeBytes;
    size_t outside = 0;
    for (const MsgNode *node = q->head; node != nullptr; node = node->next) {
        const auto *p = reinterpret_cast<const char *>(node);
        outside += p < begin || p >= end;
    }
    return outside;
}

class PoolCycles : public ::testing::TestWithParam<CycleCase> {};

// A producer thread fills the queue and ends, the test thread drains it;
// the peak of each round is compared with the first round's.
TEST_P(PoolCycles, LaterRoundsStayWithinTheFirstRoundsPeak) {
    if (!kRssMeaningful) GTEST_SKIP() << "resident memory is not the library's under a sanitizer";
    const CycleCase &c = GetParam();
    std::vector<void *> held;
    const char *range_end = nullptr;
    if (c.past_the_end) {
        range_end = TakeTheRestOfTheRange(held);
        ASSERT_NE(range_end, nullptr);
        // Far more than a fill: with a range this small the case would not
        // tell a pool that works from one whose range is gone.
        ASSERT_GE(held.size(), size_t{kMessages})
            << "the pool's range held only " << held.size() << " blocks";
        for (uint32_t i = 0; i < kMessages / 2; ++i) {
            SMFreeMem(held.back());
            held.pop_back();
        }
        std::printf("%s: the range holds %zu small blocks; %zu are held\n", c.name,
                    held.size() + kMessages / 2, held.size());
    }
    MsgQueue *q = nullptr;
    ASSERT_EQ(QueueInit(&q), 0);
    std::vector<size_t> peaks;
    for (int round = 0; round < kRounds; ++round) {
        std::thread producer([q] {
            for (uint32_t i = 1; i <= kMessages; ++i) {
                if (QueuePut(q, Msg(i)) != 0) {
                    ADD_FAILURE() << "QueuePut failed at message " << i;
                    return;
                }
            }
        });
        producer.join();
        const size_t filled = ResidentBytes();
        ASSERT_EQ(QueueCount(q), kMessages);
        if (range_end != nullptr) {
            // The case is about the blocks beyond the range: half a fill.
            const size_t outside = NodesPastTheRange(q, range_end);
            std::printf("%s: round %d, %zu nodes past the range\n", c.name, round + 1, outside);
            EXPECT_GE(outside, size_t{kMessages} / 4) << "the fill did not go past the end of the range";
        }
        for (uint32_t i = 1; i <= kMessages; ++i) {
            void *m = nullptr;
            ASSERT_EQ(QueueGet(q, &m), 0);
            ASSERT_EQ(m, Msg(i));
        }
        peaks.push_back(std::max(filled, ResidentBytes()));
        std::printf("%s: round %d peak %.1f MiB\n", c.name, round + 1,
                    static_cast<double>(peaks.back()) / static_cast<double>(kMiB));
    }
    CaptureStdoutOf([q] { QueueDestroy(q); });
    for (void *block : held) SMFreeMem(block);
    for (int round = 1; round < kRounds; ++round) {
        EXPECT_LE(peaks[round], peaks[0] + kMargin)
            << "round " << round + 1 << " kept " << (peaks[round] - peaks[0]) / kMiB
            << " MiB more than the first";
    }
}

INSTANTIATE_TEST_SUITE_P(Pool, PoolCycles,
                         // Half of every fill lies past the end of the range when
                         // the range is fresh: ctest runs each case in a process
                         // of its own, and by hand this case runs first.
                         ::testing::Values(CycleCase{"PastTheEndOfTheRange", true},
                                           CycleCase{"WithinTheRange", false}),
                         [](const ::testing::TestParamInfo<CycleCase> &info) { return info.param.name; });

}  // namespace
}  // namespace qlx::test
