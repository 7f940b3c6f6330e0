// Generation-checked handles, for every kind of object the support library
// hands out: 0, destroyed and reused-slot handles are refused, and a handle
// of one kind is never taken for an object of another.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "varnex.h"

namespace {

struct Kind {
    const char *name;
    uint32_t (*create)();
    int32_t (*destroy)(uint32_t);
    // An operation that only succeeds on a live handle of this kind.
    int32_t (*use)(uint32_t);
};

// gtest shows a parameter by its case name, not as raw bytes.
void PrintTo(const Kind &c, std::ostream *os) {
    *os << c.name;
}

uint32_t NewMutex() {
    return SMMutexCreate(0);
}
int32_t UseMutex(uint32_t h) {
    int32_t rc = SMMutexLock(h, 0);
    if (rc == SM_STATUS_SUCCESS) rc = SMMutexUnLock(h);
    return rc;
}
uint32_t NewEvent() {
    return SMEventCreate(0, 1, 0);
}
int32_t UseEvent(uint32_t h) {
    return SMEventSet(h);
}
uint32_t NewSet() {
    return SMSDOConfigAlloc();
}
int32_t UseSet(uint32_t h) {
    uint32_t size = 0;
    int32_t rc = SMSDOConfigGetDataByID(h, 1, nullptr, nullptr, &size);
    return rc == SM_STATUS_NOT_FOUND ? SM_STATUS_SUCCESS : rc;
}

const Kind kKinds[] = {
    {"mutex", NewMutex, SMMutexDestroy, UseMutex},
    {"event", NewEvent, SMEventDestroy, UseEvent},
    {"sdo", NewSet, SMSDOConfigFree, UseSet},
};

class Handles : public ::testing::TestWithParam<Kind> {};

TEST_P(Handles, ZeroIsRefused) {
    EXPECT_EQ(GetParam().use(0), SM_STATUS_BAD_HANDLE);
    EXPECT_EQ(GetParam().destroy(0), SM_STATUS_BAD_HANDLE);
}

TEST_P(Handles, LiveHandleWorksUntilDestroyed) {
    const Kind &k = GetParam();
    uint32_t h = k.create();
    ASSERT_NE(h, 0u);
    EXPECT_EQ(k.use(h), SM_STATUS_SUCCESS);
    EXPECT_EQ(k.destroy(h), SM_STATUS_SUCCESS);
    EXPECT_EQ(k.use(h), SM_STATUS_BAD_HANDLE);
    EXPECT_EQ(k.destroy(h), SM_STATUS_BAD_HANDLE);
}

TEST_P(Handles, NeverMadeHandleIsRefused) {
    const Kind &k = GetParam();
    uint32_t h = k.create();
    ASSERT_NE(h, 0u);
    // Neighbouring values: other generations and other slots.
    for (uint32_t bogus : {h + 1, h ^ 0x00100000u, h ^ 0x3FF00000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(k.use(bogus), SM_STATUS_BAD_HANDLE) << std::hex << bogus;
    }
    EXPECT_EQ(k.destroy(h), SM_STATUS_SUCCESS);
}

// Destroying and creating one object at a time walks every slot of the
// table many times over; the first handle stays refused throughout, and no
// live handle is ever handed out twice.
TEST_P(Handles, StaleHandleStaysRefusedAcrossSlotReuse) {
    const Kind &k = GetParam();
    uint32_t first = k.create();
    ASSERT_NE(first, 0u);
    ASSERT_EQ(k.destroy(first), SM_STATUS_SUCCESS);
    uint32_t previous = first;
    for (int i = 0; i < 3000; ++i) {
        uint32_t h = k.create();
        ASSERT_NE(h, 0u);
        ASSERT_NE(h, first);
        ASSERT_NE(h, previous);
        ASSERT_EQ(k.use(first), SM_STATUS_BAD_HANDLE);
        ASSERT_EQ(k.use(previous), SM_STATUS_BAD_HANDLE);
        ASSERT_EQ(k.use(h), SM_STATUS_SUCCESS);
        ASSERT_EQ(k.destroy(h), SM_STATUS_SUCCESS);
        previous = h;
    }
}

TEST_P(Handles, ManyLiveHandlesAreDistinct) {
    const Kind &k = GetParam();
    std::vector<uint32_t> live;
    std::set<uint32_t> seen;
    for (int i = 0; i < 1000; ++i) {
        uint32_t h = k.create();
        ASSERT_NE(h, 0u);
        ASSERT_TRUE(seen.insert(h).second);
        live.push_back(h);
    }
    for (uint32_t h : live) EXPECT_EQ(k.use(h), SM_STATUS_SUCCESS);
    for (uint32_t h : live) EXPECT_EQ(k.destroy(h), SM_STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, Handles, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind> &info) {
                             return std::string(info.param.name);
                         });

// A handle of one kind given to another kind's operations is refused.
TEST(HandleKinds, AreNotInterchangeable) {
    for (const Kind &owner : kKinds) {
        uint32_t h = owner.create();
        ASSERT_NE(h, 0u);
        for (const Kind &other : kKinds) {
            if (&other == &owner) continue;
            EXPECT_EQ(other.use(h), SM_STATUS_BAD_HANDLE) << owner.name << " handle used as " << other.name;
            EXPECT_EQ(other.destroy(h), SM_STATUS_BAD_HANDLE)
                << owner.name << " handle used as " << other.name;
        }
        EXPECT_EQ(owner.destroy(h), SM_STATUS_SUCCESS);
    }
}

}  // namespace
