// Copies and moves between sets: values and nested sets, who owns the
// nested sets afterwards, every failure's lines and result, and the nexus
// copy.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/fault_injection.h"
#include "common/log_fixture.h"
#include "qlx_sdo.h"
#include "sdo/sdo_sets.h"
#include "varnex.h"

namespace {

std::vector<uint32_t> *g_freed = nullptr;  // sets the library frees, while recording

}  // namespace

// Interposed, so that a test can see which sets the library frees; exported
// from the test executable (the build hides symbols by default) to win over
// the support library's definition.
extern "C" __attribute__((visibility("default"))) int32_t SMSDOConfigFree(uint32_t set) noexcept {
    using Fn = int32_t (*)(uint32_t);
    static Fn real = [] {
        auto fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "SMSDOConfigFree"));
        if (fn == nullptr) std::abort();
        return fn;
    }();
    if (g_freed != nullptr) g_freed->push_back(set);
    return real(set);
}

namespace {

using qlx::test::ArmFault;
using qlx::test::BytesOf;
using qlx::test::FaultScope;
using qlx::test::HandlesIn;
using qlx::test::IsLiveSet;
using qlx::test::OwnedByAnotherSet;
using qlx::test::Sdo;
using qlx::test::Site;
using Lines = std::vector<std::string>;

// The sets freed through SMSDOConfigFree while fn runs.
template <typename Fn>
std::vector<uint32_t> FreedDuring(Fn &&fn) {
    std::vector<uint32_t> sets;
    g_freed = &sets;
    fn();
    g_freed = nullptr;
    return sets;
}

constexpr uint16_t kValueId = 3;   // u32 array of two elements
constexpr uint16_t kNestedId = 7;  // three nested sets
constexpr uint32_t kNexus = QLX_NEXUS_LIST_ID;

// Adds `count` nested sets, set i holding property 1 = u8 i, under the id.
std::vector<uint32_t> AddNested(const Sdo &owner, uint16_t id, int count) {
    std::vector<uint32_t> handles;
    for (int i = 0; i < count; ++i) {
        Sdo child;
        child.Add(1, 6, std::string(1, static_cast<char>(i)));
        handles.push_back(child.Release());
    }
    std::string bytes;
    for (uint32_t h : handles) bytes += BytesOf(h);
    owner.Add(id, 13, bytes);
    return handles;
}

// The u8 value of property 1 in a set.
std::string Content(uint32_t set) {
    uint32_t size = 1, type = 0;
    char value = 0;
    if (SMSDOConfigGetDataByID(set, 1, &type, &value, &size) != 0) return "none";
    return std::string(1, value);
}

class PropertyTransfer : public qlx::test::LogTest {
protected:
    PropertyTransfer() {
        src_.Add(kValueId, 0x18, BytesOf<uint32_t>({11, 12}));
        nested_ = AddNested(src_, kNestedId, 3);
    }
    Lines Messages() { return new_messages_(); }
    // The source still holds its nested sets, and owns them.
    void ExpectSourceKeepsItsNestedSets() {
        EXPECT_EQ(HandlesIn(src_.Value(kNestedId)), nested_);
        for (uint32_t h : nested_) EXPECT_TRUE(OwnedByAnotherSet(h)) << h;
    }

    FaultScope faults_;
    qlx::test::NewMessages new_messages_{log_};
    Sdo src_, dst_;
    std::vector<uint32_t> nested_;
};

enum class Op { kMove, kMove2, kCopy, kCopy2 };

struct OpInfo {
    Op op;
    const char *name;
    const char *rc;  // how its lines write the code
    bool moves;
    uint32_t new_id(uint32_t id) const { return op == Op::kMove2 || op == Op::kCopy2 ? id + 100 : id; }
    int32_t Run(uint32_t s, uint32_t d, uint32_t id) const {
        switch (op) {
            case Op::kMove:
                return MoveProperty(s, d, id);
            case Op::kMove2:
                return MoveProperty2(s, d, id, new_id(id));
            case Op::kCopy:
                return CopyProperty(s, d, id);
            default:
                return CopyProperty2(s, d, id, new_id(id));
        }
    }
    std::string Line(const char *what, uint32_t id, int32_t rc) const {
        return std::string("QUEUE: ") + name + ": exit, failed to " + what + " property " +
               std::to_string(id) + this->rc + std::to_string(static_cast<uint32_t>(rc));
    }
};

const OpInfo kOps[] = {
    {Op::kMove, "MoveProperty", ", rc is ", true},
    {Op::kMove2, "MoveProperty2", ", rc is ", true},
    {Op::kCopy, "CopyProperty", ", rc=", false},
    {Op::kCopy2, "CopyProperty2", ", rc=", false},
};

TEST_F(PropertyTransfer, ValuesArriveWithTheirTypeUnderTheNewId) {
    for (const auto &op : kOps) {
        SCOPED_TRACE(op.name);
        Sdo src, dst;
        src.Add(kValueId, 0x18, BytesOf<uint32_t>({11, 12}));
        ASSERT_EQ(op.Run(src.handle(), dst.handle(), kValueId), 0);
        EXPECT_EQ(dst.Value(op.new_id(kValueId)), BytesOf<uint32_t>({11, 12}));
        EXPECT_EQ(dst.Type(op.new_id(kValueId)), 0x18u);
        EXPECT_EQ(dst.Count(), 1u);
        EXPECT_EQ(src.Has(kValueId), !op.moves);
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(PropertyTransfer, MoveHandsOverTheSourcesOwnNestedSets) {
    for (const auto &op : {kOps[0], kOps[1]}) {
        SCOPED_TRACE(op.name);
        Sdo src, dst;
        std::vector<uint32_t> nested = AddNested(src, kNestedId, 2);
        ASSERT_EQ(op.Run(src.handle(), dst.handle(), kNestedId), 0);
        EXPECT_FALSE(src.Has(kNestedId));
        EXPECT_EQ(HandlesIn(dst.Value(op.new_id(kNestedId))), nested);
        for (uint32_t h : nested) EXPECT_TRUE(OwnedByAnotherSet(h)) << h;
    }
}

TEST_F(PropertyTransfer, CopyGivesTheDestinationClones) {
    for (const auto &op : {kOps[2], kOps[3]}) {
        SCOPED_TRACE(op.name);
        Sdo dst;
        ASSERT_EQ(op.Run(src_.handle(), dst.handle(), kNestedId), 0);
        ExpectSourceKeepsItsNestedSets();
        std::vector<uint32_t> clones = HandlesIn(dst.Value(op.new_id(kNestedId)));
        ASSERT_EQ(clones.size(), nested_.size());
        for (size_t i = 0; i < clones.size(); ++i) {
            EXPECT_EQ(std::count(nested_.begin(), nested_.end(), clones[i]), 0);
            EXPECT_EQ(Content(clones[i]), Content(nested_[i]));
            EXPECT_TRUE(OwnedByAnotherSet(clones[i]));
        }
    }
}

TEST_F(PropertyTransfer, FailedReadWritesBothLines) {
    for (const auto &op : kOps) {
        SCOPED_TRACE(op.name);
        EXPECT_EQ(op.Run(src_.handle(), dst_.handle(), 65542), 256);
        EXPECT_EQ(Messages(), (Lines{"QUEUE: GetProperty2: exit, property 65542 is not in SDO, rc is 256",
                                     op.Line("get", 65542, 256)}));
    }
    EXPECT_EQ(dst_.Count(), 0u);
}

TEST_F(PropertyTransfer, FailedAdditionKeepsTheSourceAndFreesClones) {
    for (const auto &op : kOps) {
        for (uint16_t id : {kValueId, kNestedId}) {
            SCOPED_TRACE(std::string(op.name) + " of property " + std::to_string(id));
            ArmFault(Site::SdoAdd, 1, 999);
            std::vector<uint32_t> freed =
                FreedDuring([&] { EXPECT_EQ(op.Run(src_.handle(), dst_.handle(), id), 999); });
            EXPECT_EQ(Messages(), Lines{op.Line("add", id, 999)});
            EXPECT_EQ(dst_.Count(), 0u);
            EXPECT_EQ(src_.Value(kValueId), BytesOf<uint32_t>({11, 12}));
            EXPECT_EQ(src_.Type(kValueId), 0x18u);
            ExpectSourceKeepsItsNestedSets();
            if (id == kNestedId && !op.moves) {
                // The three clones, and nothing of the source's.
                ASSERT_EQ(freed.size(), nested_.size());
                for (uint32_t h : freed) {
                    EXPECT_EQ(std::count(nested_.begin(), nested_.end(), h), 0);
                    EXPECT_FALSE(IsLiveSet(h));
                }
            } else {
                EXPECT_TRUE(freed.empty());
            }
        }
    }
}

TEST_F(PropertyTransfer, MoveWhosePutBackFailsFreesTheNestedSets) {
    ArmFault(Site::SdoAdd, 1, 999, true);
    std::vector<uint32_t> freed =
        FreedDuring([&] { EXPECT_EQ(MoveProperty(src_.handle(), dst_.handle(), kNestedId), 999); });
    EXPECT_EQ(Messages(), Lines{"QUEUE: MoveProperty: exit, failed to add property 7, rc is 999"});
    EXPECT_FALSE(src_.Has(kNestedId));
    EXPECT_EQ(freed, nested_);
    for (uint32_t h : nested_) EXPECT_FALSE(IsLiveSet(h));
}

TEST_F(PropertyTransfer, FailedRemovalKeepsTheSource) {
    for (const auto &op : {kOps[0], kOps[1]}) {
        for (uint16_t id : {kValueId, kNestedId}) {
            SCOPED_TRACE(std::string(op.name) + " of property " + std::to_string(id));
            Sdo dst;
            ArmFault(Site::SdoRemove, 1, 999);
            EXPECT_EQ(op.Run(src_.handle(), dst.handle(), id), 999);
            EXPECT_EQ(Messages(), Lines{op.Line("remove", id, 999)});
            EXPECT_EQ(src_.Value(kValueId), BytesOf<uint32_t>({11, 12}));
            ExpectSourceKeepsItsNestedSets();
            // A value was added before the removal failed, and stays; nested
            // sets are removed first, so they never reached the destination.
            EXPECT_EQ(dst.Count(), id == kValueId ? 1u : 0u);
        }
    }
}

TEST_F(PropertyTransfer, MoveIntoItsOwnNestedSetIsRefusedAndPutBack) {
    EXPECT_EQ(MoveProperty(src_.handle(), nested_[1], kNestedId), SM_STATUS_REFUSED);
    EXPECT_EQ(Messages(), Lines{"QUEUE: MoveProperty: exit, failed to add property 7, rc is 260"});
    ExpectSourceKeepsItsNestedSets();
}

TEST_F(PropertyTransfer, MoveOntoItselfKeepsTheProperty) {
    EXPECT_EQ(MoveProperty(src_.handle(), src_.handle(), kValueId), 0);
    EXPECT_EQ(MoveProperty2(src_.handle(), src_.handle(), kNestedId, kNestedId + 65536), 0);
    EXPECT_EQ(src_.Value(kValueId), BytesOf<uint32_t>({11, 12}));
    ExpectSourceKeepsItsNestedSets();
    // Within one set under a new id.
    EXPECT_EQ(MoveProperty2(src_.handle(), src_.handle(), kNestedId, 8), 0);
    EXPECT_FALSE(src_.Has(kNestedId));
    EXPECT_EQ(HandlesIn(src_.Value(8)), nested_);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(PropertyTransfer, HighIdsReachTheLowSixteenBits) {
    EXPECT_EQ(MoveProperty2(src_.handle(), dst_.handle(), kValueId + 65536, 9 + 65536), 0);
    EXPECT_FALSE(src_.Has(kValueId));
    EXPECT_EQ(dst_.Value(9), BytesOf<uint32_t>({11, 12}));
}

class Nexus : public PropertyTransfer {
protected:
    Nexus() { src_.Add(kNexus, 8, BytesOf<uint32_t>({kValueId, kNestedId})); }
};

TEST_F(Nexus, CopiesTheListAndEveryListedProperty) {
    EXPECT_EQ(CopyNexus(src_.handle(), dst_.handle()), 0);
    EXPECT_EQ(dst_.Value(kNexus), src_.Value(kNexus));
    EXPECT_EQ(dst_.Value(kValueId), src_.Value(kValueId));
    EXPECT_EQ(HandlesIn(dst_.Value(kNestedId)).size(), nested_.size());
    ExpectSourceKeepsItsNestedSets();
    EXPECT_TRUE(Messages().empty());
}

TEST_F(Nexus, GoesOnAfterAListedPropertyFails) {
    // The second addition is the first listed property's.
    ArmFault(Site::SdoAdd, 2, 999);
    EXPECT_EQ(CopyNexus(src_.handle(), dst_.handle()), 0);
    EXPECT_TRUE(dst_.Has(kNexus));
    EXPECT_FALSE(dst_.Has(kValueId));
    EXPECT_TRUE(dst_.Has(kNestedId));
    EXPECT_EQ(Messages(), Lines{"QUEUE: CopyProperty: exit, failed to add property 3, rc=999"});
}

TEST_F(Nexus, MissingListedPropertyLeavesItsLines) {
    Sdo src;
    src.Add(kNexus, 8, BytesOf<uint32_t>({5, kValueId})).Add(kValueId, 8, BytesOf<uint32_t>(1));
    EXPECT_EQ(CopyNexus(src.handle(), dst_.handle()), 0);
    EXPECT_EQ(Messages(), (Lines{"QUEUE: GetProperty2: exit, property 5 is not in SDO, rc is 256",
                                 "QUEUE: CopyProperty: exit, failed to get property 5, rc=256"}));
    EXPECT_EQ(dst_.Count(), 2u);
    EXPECT_TRUE(dst_.Has(kValueId));
}

TEST_F(Nexus, WithoutTheListNothingIsCopied) {
    EXPECT_EQ(CopyNexus(dst_.handle(), src_.handle()), 0);  // dst_ has no list
    EXPECT_EQ(Messages(), (Lines{"QUEUE: GetProperty2: exit, property 24692 is not in SDO, rc is 256",
                                 "QUEUE: CopyProperty: exit, failed to get property 24692, rc=256",
                                 "QUEUE: GetProperty2: exit, property 24692 is not in SDO, rc is 256"}));
    EXPECT_EQ(src_.Count(), 3u);
}

}  // namespace
