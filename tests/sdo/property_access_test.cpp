// Reading properties: the size rules of the fixed-size reads, fresh blocks,
// and the failure lines and results of each read.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/fault_injection.h"
#include "common/log_fixture.h"
#include "qlx_log.h"
#include "qlx_sdo.h"
#include "sdo/sdo_sets.h"
#include "varnex.h"

namespace {

using qlx::test::ArmFault;
using qlx::test::BytesOf;
using qlx::test::FaultScope;
using qlx::test::Sdo;
using qlx::test::Site;
using Lines = std::vector<std::string>;

// A block from the library, freed at scope exit.
struct OwnedBlock {
    void *data = nullptr;
    ~OwnedBlock() { SMFreeMem(data); }
    std::string Bytes(uint32_t size) const { return std::string(static_cast<const char *>(data), size); }
};

void *const kUntouched = reinterpret_cast<void *>(0x1234);

class PropertyAccess : public qlx::test::LogTest {
protected:
    PropertyAccess() {
        set_.Add(5, 8, BytesOf<uint32_t>(0xDEADBEEFu))
            .Add(2, 7, BytesOf<uint16_t>(7))
            .Add(9, 6, std::string(9, 'n'));
        set_.Add(3, 0x18, BytesOf<uint32_t>({1, 2})).Add(4, 8, "");
    }
    Lines Messages() { return new_messages_(); }

    FaultScope faults_;
    qlx::test::NewMessages new_messages_{log_};
    Sdo set_;  // 2: 2 bytes, 3: u32 array of 8 bytes, 4: empty, 5: u32, 9: 9 bytes
};

struct FailureCase {
    const char *what;
    std::function<int32_t(uint32_t set)> call;
    int32_t result;
    const char *line;
};

TEST_F(PropertyAccess, FailuresGiveTheirLineAndResult) {
    auto u32 = [](uint32_t id) {
        return [id](uint32_t s) {
            uint32_t area = 0xA5A5A5A5u;
            int32_t rc = GetPropertyU32(s, id, &area);
            EXPECT_EQ(area, 0xA5A5A5A5u);
            return rc;
        };
    };
    auto u64 = [](uint32_t id) {
        return [id](uint32_t s) {
            uint64_t area = 0xA5A5A5A5A5A5A5A5ull;
            int32_t rc = GetPropertyU64(s, id, &area);
            EXPECT_EQ(area, 0xA5A5A5A5A5A5A5A5ull);
            return rc;
        };
    };
    auto get = [](uint32_t id) {
        return [id](uint32_t s) {
            void *block = kUntouched;
            int32_t rc = GetProperty(s, id, &block);
            EXPECT_EQ(block, kUntouched);
            return rc;
        };
    };
    auto get2 = [](uint32_t id) {
        return [id](uint32_t s) {
            void *block = kUntouched;
            uint32_t type = 77, size = 77;
            int32_t rc = GetProperty2(s, id, &block, &type, &size);
            EXPECT_EQ(block, kUntouched);
            EXPECT_EQ(type, 0u);
            return rc;
        };
    };
    const FailureCase cases[] = {
        {"U32 of 2 bytes", u32(2), -1, "QUEUE: GetPropertyU32: exit, bad size 2 when retrieving prop id 2"},
        {"U32 of 8 bytes", u32(3), -1, "QUEUE: GetPropertyU32: exit, bad size 8 when retrieving prop id 3"},
        {"U32 absent", u32(6), -1, "QUEUE: GetPropertyU32: exit, bad rc 256 when retrieving prop id 6"},
        {"U32 empty", u32(4), -1, "QUEUE: GetPropertyU32: exit, bad rc 0 when retrieving prop id 4"},
        {"U32 id 65542", u32(65542), -1,
         "QUEUE: GetPropertyU32: exit, bad rc 256 when retrieving prop id 65542"},
        {"U64 of 9 bytes", u64(9), -1, "QUEUE: GetPropertyU64: exit, bad size 9"},
        {"U64 absent", u64(6), -1, "QUEUE: GetPropertyU64: exit, bad rc 256"},
        {"U64 empty", u64(4), -1, "QUEUE: GetPropertyU64: exit, bad rc 0"},
        {"GetProperty absent", get(6), 256, "QUEUE: GetProperty: exit, property 6 is not in SDO, rc is 256"},
        {"GetProperty empty", get(4), -1, "QUEUE: GetProperty: exit, property 4 is not in SDO, rc is 0"},
        {"GetProperty id 65542", get(65542), 256,
         "QUEUE: GetProperty: exit, property 65542 is not in SDO, rc is 256"},
        {"GetProperty2 absent", get2(6), 256,
         "QUEUE: GetProperty2: exit, property 6 is not in SDO, rc is 256"},
        {"GetProperty2 empty", get2(4), -1, "QUEUE: GetProperty2: exit, property 4 is not in SDO, rc is 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(set_.handle()), c.result);
        EXPECT_EQ(Messages(), Lines{c.line});
    }
}

TEST_F(PropertyAccess, FailedFetchGivesItsAnswer) {
    const FailureCase cases[] = {
        {"U32",
         [](uint32_t s) {
             uint32_t a = 0;
             return GetPropertyU32(s, 5, &a);
         },
         999, "QUEUE: GetPropertyU32: exit, failed to retrieve property 5, rc is 999"},
        {"U64",
         [](uint32_t s) {
             uint64_t a = 0;
             return GetPropertyU64(s, 5, &a);
         },
         999, "QUEUE: GetPropertyU64: exit, failed to retrieve property 5, rc is 999"},
        {"GetProperty",
         [](uint32_t s) {
             void *b = kUntouched;
             int32_t rc = GetProperty(s, 5, &b);
             EXPECT_EQ(b, kUntouched);  // the block was freed, not handed out
             return rc;
         },
         999, "QUEUE: GetProperty: exit, property 5 is not in SDO, rc is 999"},
        {"GetProperty2",
         [](uint32_t s) {
             void *b = kUntouched;
             uint32_t t, z;
             int32_t rc = GetProperty2(s, 5, &b, &t, &z);
             EXPECT_EQ(b, kUntouched);
             return rc;
         },
         999, "QUEUE: GetProperty2: exit, property 5 is not in SDO, rc is 999"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ArmFault(Site::SdoGetById, 2, 999);  // the query passes, the fetch fails
        EXPECT_EQ(c.call(set_.handle()), c.result);
        EXPECT_EQ(Messages(), Lines{c.line});
    }
}

TEST_F(PropertyAccess, U32ReadsExactlyFourBytes) {
    uint32_t area = 0;
    EXPECT_EQ(GetPropertyU32(set_.handle(), 5, &area), 0);
    EXPECT_EQ(area, 0xDEADBEEFu);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(PropertyAccess, U64TakesUpToEightBytesAndKeepsTheRest) {
    const unsigned char value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (uint32_t size = 1; size <= 8; ++size) {
        SCOPED_TRACE(size);
        Sdo set;
        set.Add(1, 9, std::string(reinterpret_cast<const char *>(value), size));
        unsigned char area[8];
        std::memset(area, 0xEE, sizeof area);
        ASSERT_EQ(GetPropertyU64(set.handle(), 1, reinterpret_cast<uint64_t *>(area)), 0);
        EXPECT_EQ(std::memcmp(area, value, size), 0);
        for (uint32_t i = size; i < 8; ++i) EXPECT_EQ(area[i], 0xEE) << "byte " << i;
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(PropertyAccess, FreshBlockHoldsTheValue) {
    OwnedBlock block;
    ASSERT_EQ(GetProperty(set_.handle(), 3, &block.data), 0);
    EXPECT_EQ(block.Bytes(8), BytesOf<uint32_t>({1, 2}));

    OwnedBlock block2;
    uint32_t type = 0, size = 0;
    ASSERT_EQ(GetProperty2(set_.handle(), 3, &block2.data, &type, &size), 0);
    EXPECT_EQ(type, 0x18u);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(block2.Bytes(size), BytesOf<uint32_t>({1, 2}));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(PropertyAccess, HighIdsReachTheLowSixteenBits) {
    uint32_t area32 = 0;
    EXPECT_EQ(GetPropertyU32(set_.handle(), 65541, &area32), 0);
    EXPECT_EQ(area32, 0xDEADBEEFu);
    uint64_t area64 = 0;
    EXPECT_EQ(GetPropertyU64(set_.handle(), 65541, &area64), 0);
    EXPECT_EQ(area64, 0xDEADBEEFull);
    OwnedBlock block;
    EXPECT_EQ(GetProperty(set_.handle(), 65541, &block.data), 0);
    EXPECT_EQ(block.Bytes(4), BytesOf<uint32_t>(0xDEADBEEFu));
    EXPECT_TRUE(Messages().empty());

    Sdo empty;  // the lines show the number as given
    EXPECT_EQ(GetPropertyU32(empty.handle(), 65541, &area32), -1);
    EXPECT_EQ(GetProperty(empty.handle(), 65541, &block.data), 256);
    EXPECT_EQ(Messages(), (Lines{"QUEUE: GetPropertyU32: exit, bad rc 256 when retrieving prop id 65541",
                                 "QUEUE: GetProperty: exit, property 65541 is not in SDO, rc is 256"}));
}

TEST_F(PropertyAccess, NoMemoryForTheBlock) {
    void *block = kUntouched;
    ArmFault(Site::Alloc, 1);
    EXPECT_EQ(GetProperty(set_.handle(), 5, &block), 272);
    EXPECT_EQ(block, kUntouched);

    uint32_t type = 7, size = 0;
    ArmFault(Site::Alloc, 1);
    EXPECT_EQ(GetProperty2(set_.handle(), 5, &block, &type, &size), -1);
    EXPECT_EQ(block, kUntouched);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(Messages(), (Lines{"QUEUE: GetProperty: exit, can't alloc memory",
                                 "QUEUE: GetProperty2: exit, failed to alloc memory"}));
}

TEST_F(PropertyAccess, NoMemoryIsLoggedAtLevelZero) {
    uint8_t levels[QLX_MODULE_COUNT] = {};  // module 0 writes level 0 only
    SetDebugMask(levels);
    void *block = kUntouched;
    EXPECT_EQ(GetProperty(set_.handle(), 6, &block), 256);
    ArmFault(Site::Alloc, 1);
    EXPECT_EQ(GetProperty(set_.handle(), 5, &block), 272);
    EXPECT_EQ(Messages(), Lines{"QUEUE: GetProperty: exit, can't alloc memory"});
}

TEST_F(PropertyAccess, NullPointersGiveMinusOne) {
    void *block = nullptr;
    uint32_t word = 0;
    EXPECT_EQ(GetPropertyU32(set_.handle(), 5, nullptr), -1);
    EXPECT_EQ(GetPropertyU64(set_.handle(), 5, nullptr), -1);
    EXPECT_EQ(GetProperty(set_.handle(), 5, nullptr), -1);
    EXPECT_EQ(GetProperty2(set_.handle(), 5, nullptr, &word, &word), -1);
    EXPECT_EQ(GetProperty2(set_.handle(), 5, &block, nullptr, &word), -1);
    EXPECT_EQ(GetProperty2(set_.handle(), 5, &block, &word, nullptr), -1);
    EXPECT_TRUE(Messages().empty());
}

}  // namespace
