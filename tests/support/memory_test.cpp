// Memory blocks of the support library.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "varnex.h"

namespace {

TEST(Memory, BlocksAreUsableAndDistinct) {
    void *a = SMAllocMem(64);
    void *b = SMAllocMem(64);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    std::memset(a, 0xAB, 64);
    std::memset(b, 0xCD, 64);
    // The last byte of the first block is read after the second was filled, so blocks that overlap
    // there would show 0xCD.
    EXPECT_EQ(static_cast<unsigned char *>(a)[63], 0xAB);
    SMFreeMem(a);
    SMFreeMem(b);
}

TEST(Memory, ZeroSizeGivesUniqueBlocks) {
    std::set<void *> blocks;
    for (int i = 0; i < 8; ++i) {
        void *p = SMAllocMem(0);
        ASSERT_NE(p, nullptr);
        // The blocks are freed only after the loop: an address freed earlier could rightly be
        // given out again.
        EXPECT_TRUE(blocks.insert(p).second);
    }
    for (void *p : blocks) SMFreeMem(p);
}

TEST(Memory, FreeOfNullIsIgnored) {
    // There is no result to compare; the test passes if the call returns.
    SMFreeMem(nullptr);
}

}  // namespace
