// SDO property sets: the two-step fetch, enumeration, replacement, nested
// ownership, deep copies and the binary size.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "varnex.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kU32 = 8;  // any plain type code
// A value of this type is a row of 32-bit set handles, and adding one makes the target set the
// owner of the sets it names.
constexpr uint8_t kSdoc = SM_SDO_TYPE_SDOC;

// Packs the handles back to back in host byte order, 4 bytes each, with no count in front: {a, b}
// gives 8 bytes with b at offset 4.
Bytes HandlesValue(std::initializer_list<uint32_t> handles) {
    Bytes b(handles.size() * 4);
    size_t off = 0;
    for (uint32_t h : handles) {
        std::memcpy(b.data() + off, &h, 4);
        off += 4;
    }
    return b;
}

// With `replace` left at 0 an id that is already in the set is refused, so a test that means to
// overwrite has to pass 1.
int32_t Add(uint32_t set, uint16_t id, uint8_t type, const Bytes &value, int32_t replace = 0) {
    return SMSDOConfigAddData(set, id, type, value.data(), static_cast<uint32_t>(value.size()), replace);
}

// Hands over the address of its own parameter, which is gone on return, so it relies on the
// library copying the value; ValueIsCopied checks that. The bytes are in host order, and tests
// that compare them with Bytes{5, 0, 0, 0} expect a little-endian machine.
int32_t AddU32(uint32_t set, uint16_t id, uint32_t v, int32_t replace = 0) {
    return SMSDOConfigAddData(set, id, kU32, &v, 4, replace);
}

// On success the children belong to `set` and are freed with it. After a refusal they keep the
// owner they had, or none.
int32_t AddNested(uint32_t set, uint16_t id, std::initializer_list<uint32_t> children, int32_t replace = 0) {
    return Add(set, id, kSdoc, HandlesValue(children), replace);
}

// The value by the two-step protocol; empty when absent.
Bytes Value(uint32_t set, uint16_t id, uint32_t *type = nullptr) {
    // A size of 0 with no buffer makes the first call a pure query: it answers DATA_OVERRUN and
    // writes the needed length into `size`, which then serves as the room for the second call.
    uint32_t size = 0;
    int32_t rc = SMSDOConfigGetDataByID(set, id, nullptr, nullptr, &size);
    if (rc == SM_STATUS_SUCCESS) return {};  // empty value
    EXPECT_EQ(rc, SM_STATUS_DATA_OVERRUN);
    // Any other status, a missing id included, has just failed the running test; the early return
    // only avoids a fetch with a meaningless size. `*type` is left unwritten here, as it is for an
    // empty value.
    if (rc != SM_STATUS_DATA_OVERRUN) return {};
    Bytes b(size);
    uint32_t t = 0;
    EXPECT_EQ(SMSDOConfigGetDataByID(set, id, &t, b.data(), &size), SM_STATUS_SUCCESS);
    if (type) *type = t;
    return b;
}

// The i-th nested handle of a type-13 property.
uint32_t NestedAt(uint32_t set, uint16_t id, size_t i) {
    Bytes b = Value(set, id);
    uint32_t h = 0;
    // Reads only if the whole handle is there: i = 1 needs 8 bytes and takes bytes 4 to 7. A
    // shorter value gives 0, which the tests never accept as a set's handle.
    if (b.size() >= (i + 1) * 4) std::memcpy(&h, b.data() + i * 4, 4);
    return h;
}

bool Alive(uint32_t set) {
    uint32_t size = 0;
    // Whether the property exists does not matter: a live set without it answers NOT_FOUND, and
    // only BAD_HANDLE means the set is gone.
    return SMSDOConfigGetDataByID(set, 0xFFFF, nullptr, nullptr, &size) != SM_STATUS_BAD_HANDLE;
}

// Sets made by a test, freed at its end (those still free-standing).
class SdoTest : public ::testing::Test {
protected:
    // For sets that stay at the top of a tree. Sets meant to be nested mostly come straight from
    // SMSDOConfigAlloc, since their owner frees them.
    uint32_t NewSet() {
        uint32_t s = SMSDOConfigAlloc();
        // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and does not
        // compile in a function that returns one.
        EXPECT_NE(s, 0u);
        made_.push_back(s);
        return s;
    }
    void TearDown() override {
        // The status is ignored on purpose: a test may have freed the set already, or nested it in
        // another one, and the call then just fails.
        for (uint32_t s : made_) SMSDOConfigFree(s);
    }
    std::vector<uint32_t> made_;
};

TEST_F(SdoTest, TwoStepFetch) {
    uint32_t s = NewSet();
    ASSERT_EQ(AddU32(s, 7, 0xDEADBEEF), SM_STATUS_SUCCESS);
    uint32_t size = 0;
    // `size` goes in as the room offered (0) and comes out as the length needed (4), so the next
    // call can pass it on unchanged.
    ASSERT_EQ(SMSDOConfigGetDataByID(s, 7, nullptr, nullptr, &size), SM_STATUS_DATA_OVERRUN);
    EXPECT_EQ(size, 4u);
    uint32_t type = 0, v = 0;
    ASSERT_EQ(SMSDOConfigGetDataByID(s, 7, &type, &v, &size), SM_STATUS_SUCCESS);
    EXPECT_EQ(type, kU32);
    EXPECT_EQ(v, 0xDEADBEEFu);
    EXPECT_EQ(size, 4u);
}

TEST_F(SdoTest, FetchByIdResults) {
    uint32_t s = NewSet();
    ASSERT_EQ(AddU32(s, 1, 42), SM_STATUS_SUCCESS);
    ASSERT_EQ(SMSDOConfigAddData(s, 2, kU32, nullptr, 0, 0), SM_STATUS_SUCCESS);  // empty value
    uint8_t buf[16];
    // One call per row: `room` is what the size word holds going in, `size_after` what it must
    // hold coming out.
    struct Case {
        const char *what;
        uint16_t id;
        bool with_buffer;
        bool with_size;
        uint32_t room;
        int32_t rc;
        uint32_t size_after;
    };
    // The value of id 1 is 4 bytes long. Room for 3 overruns and reports 4, while room for 16
    // succeeds and is cut down to 4. A null buffer counts as a query only with room 0; with room 4
    // it is a bad parameter.
    const Case cases[] = {
        {"size query", 1, false, true, 0, SM_STATUS_DATA_OVERRUN, 4},
        {"room too small", 1, true, true, 3, SM_STATUS_DATA_OVERRUN, 4},
        {"exact room", 1, true, true, 4, SM_STATUS_SUCCESS, 4},
        {"more room", 1, true, true, 16, SM_STATUS_SUCCESS, 4},
        {"no buffer but room", 1, false, true, 4, SM_STATUS_BAD_PARAMETER, 4},
        {"no size word", 1, true, false, 0, SM_STATUS_BAD_PARAMETER, 0},
        {"empty value queried", 2, false, true, 0, SM_STATUS_SUCCESS, 0},
        {"empty value with room", 2, true, true, 16, SM_STATUS_SUCCESS, 0},
        {"missing id", 3, false, true, 0, SM_STATUS_NOT_FOUND, 0},
    };
    for (const Case &c : cases) {
        uint32_t size = c.room;
        int32_t rc = SMSDOConfigGetDataByID(s, c.id, nullptr, c.with_buffer ? buf : nullptr,
                                            c.with_size ? &size : nullptr);
        EXPECT_EQ(rc, c.rc) << c.what;
        // What the size word holds after NOT_FOUND or BAD_PARAMETER is left open, so `size_after`
        // is not read for those rows.
        if (c.with_size && c.rc != SM_STATUS_NOT_FOUND && c.rc != SM_STATUS_BAD_PARAMETER) {
            EXPECT_EQ(size, c.size_after) << c.what;
        }
    }
    uint32_t size = 0;
    EXPECT_EQ(SMSDOConfigGetDataByID(0, 1, nullptr, nullptr, &size), SM_STATUS_BAD_HANDLE);
}

TEST_F(SdoTest, TypeByteIsKeptAsGiven) {
    uint32_t s = NewSet();
    for (uint8_t type : {uint8_t{0x00}, uint8_t{0x1A}, uint8_t{0x2F}, uint8_t{0xFF}}) {
        // The type doubles as the id, which gives each type a property of its own in the one set.
        // The value is one byte and not empty because Value() reports a type only for a value it
        // really fetches.
        ASSERT_EQ(Add(s, type, type, Bytes{1}), SM_STATUS_SUCCESS);
        uint32_t t = 0;
        Value(s, type, &t);
        EXPECT_EQ(t, type);
    }
}

TEST_F(SdoTest, EnumerationIsInAscendingIdOrder) {
    uint32_t s = NewSet();
    // Added out of order and including both ends of the 16-bit id range. The doubled value of
    // 0xFFFF is 0x1FFFE, so it needs more than 16 bits.
    for (uint16_t id : {30, 10, 0xFFFF, 20, 0}) ASSERT_EQ(AddU32(s, id, id * 2u), SM_STATUS_SUCCESS);
    EXPECT_EQ(SMSDOConfigGetCount(s), 5u);
    const uint32_t expected[] = {0, 10, 20, 30, 0xFFFF};
    for (uint32_t i = 0; i < 5; ++i) {
        // `size` is both input and output, so each pass starts again with room for 4 bytes.
        uint32_t id = 0, type = 0, v = 0, size = 4;
        ASSERT_EQ(SMSDOConfigGetDataByIndex(s, i, &id, &type, &v, &size), SM_STATUS_SUCCESS);
        EXPECT_EQ(id, expected[i]);
        EXPECT_EQ(type, kU32);
        EXPECT_EQ(v, expected[i] * 2);
        EXPECT_EQ(size, 4u);
    }
    uint32_t id = 0, type = 0, v = 0, size = 4;
    // Five properties have the indexes 0 to 4, so 5 is the first one past the end.
    EXPECT_EQ(SMSDOConfigGetDataByIndex(s, 5, &id, &type, &v, &size), SM_STATUS_NO_MORE_DATA);
    // Too little room is answered as in the fetch by id: an overrun, with the needed 4 written
    // back.
    size = 2;
    EXPECT_EQ(SMSDOConfigGetDataByIndex(s, 0, &id, &type, &v, &size), SM_STATUS_DATA_OVERRUN);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(SMSDOConfigGetDataByIndex(s, 0, &id, &type, &v, nullptr), SM_STATUS_BAD_PARAMETER);
    uint32_t empty = NewSet();
    EXPECT_EQ(SMSDOConfigGetDataByIndex(empty, 0, &id, &type, &v, &size), SM_STATUS_NO_MORE_DATA);
}

TEST_F(SdoTest, ExistingIdIsReplacedOnlyOnRequest) {
    uint32_t s = NewSet();
    ASSERT_EQ(AddU32(s, 5, 1), SM_STATUS_SUCCESS);
    EXPECT_EQ(AddU32(s, 5, 2), SM_STATUS_REFUSED);
    // Only the value 1 asks for replacement; 2 is refused like 0, and the first value stays.
    EXPECT_EQ(AddU32(s, 5, 2, 2), SM_STATUS_REFUSED);
    EXPECT_EQ(Value(s, 5), (Bytes{1, 0, 0, 0}));
    // Differs from the old value in both length (6 bytes against 4) and type, so a replacement
    // that kept either would show.
    const Bytes longer{9, 8, 7, 6, 5, 4};
    ASSERT_EQ(Add(s, 5, 0x13, longer, 1), SM_STATUS_SUCCESS);
    uint32_t type = 0;
    EXPECT_EQ(Value(s, 5, &type), longer);
    EXPECT_EQ(type, 0x13u);
    EXPECT_EQ(SMSDOConfigGetCount(s), 1u);
    // replace also adds a property that is not there yet
    EXPECT_EQ(AddU32(s, 6, 3, 1), SM_STATUS_SUCCESS);
    EXPECT_EQ(SMSDOConfigGetCount(s), 2u);
}

TEST_F(SdoTest, AdditionArguments) {
    uint32_t s = NewSet();
    // A null pointer is refused only together with a length; with length 0 it stores an empty
    // value, as FetchByIdResults does.
    EXPECT_EQ(SMSDOConfigAddData(s, 1, kU32, nullptr, 4, 0), SM_STATUS_BAD_PARAMETER);
    EXPECT_EQ(SMSDOConfigGetCount(s), 0u);
    EXPECT_EQ(AddU32(0, 1, 1), SM_STATUS_BAD_HANDLE);
}

TEST_F(SdoTest, ValueIsCopied) {
    uint32_t s = NewSet();
    Bytes v{1, 2, 3};
    ASSERT_EQ(Add(s, 1, kU32, v), SM_STATUS_SUCCESS);
    v[0] = 99;
    EXPECT_EQ(Value(s, 1), (Bytes{1, 2, 3}));
}

TEST_F(SdoTest, RemoveData) {
    uint32_t s = NewSet();
    ASSERT_EQ(AddU32(s, 1, 1), SM_STATUS_SUCCESS);
    EXPECT_EQ(SMSDOConfigRemoveData(s, 1, 0, 0), SM_STATUS_SUCCESS);
    EXPECT_EQ(SMSDOConfigRemoveData(s, 1, 0, 0), SM_STATUS_NOT_FOUND);
    EXPECT_EQ(SMSDOConfigGetCount(s), 0u);
    EXPECT_EQ(SMSDOConfigRemoveData(0, 1, 0, 0), SM_STATUS_BAD_HANDLE);
}

TEST_F(SdoTest, FreeOfParentFreesNestedSets) {
    uint32_t parent = NewSet();
    uint32_t a = SMSDOConfigAlloc(), b = SMSDOConfigAlloc(), grandchild = SMSDOConfigAlloc();
    // Builds parent -> {a, b} and b -> {grandchild} from the bottom up: b already owns a set when
    // it is nested itself. Only `parent` is registered for TearDown, as its free has to reach the
    // other three.
    ASSERT_EQ(AddNested(b, 1, {grandchild}), SM_STATUS_SUCCESS);
    ASSERT_EQ(AddNested(parent, 9, {a, b}), SM_STATUS_SUCCESS);
    // An owned set cannot be freed on its own: its owner still names it.
    EXPECT_EQ(SMSDOConfigFree(b), SM_STATUS_REFUSED);
    EXPECT_EQ(SMSDOConfigFree(grandchild), SM_STATUS_REFUSED);
    EXPECT_TRUE(Alive(b));
    EXPECT_EQ(NestedAt(parent, 9, 1), b);
    ASSERT_EQ(SMSDOConfigFree(parent), SM_STATUS_SUCCESS);
    for (uint32_t h : {parent, a, b, grandchild}) EXPECT_FALSE(Alive(h));
    EXPECT_EQ(SMSDOConfigFree(parent), SM_STATUS_BAD_HANDLE);
}

// Removing a nested value and replacing it differ in ownership: removal gives the sets back alive
// and the caller must free or nest them again, while replacement frees them (see
// ReplacedNestedValueFreesItsSets).
TEST_F(SdoTest, RemoveHandsNestedSetsBack) {
    uint32_t parent = NewSet(), other = NewSet();
    uint32_t child = SMSDOConfigAlloc();
    ASSERT_EQ(AddU32(child, 1, 5), SM_STATUS_SUCCESS);
    ASSERT_EQ(AddNested(parent, 9, {child}), SM_STATUS_SUCCESS);
    ASSERT_EQ(SMSDOConfigRemoveData(parent, 9, 0, 0), SM_STATUS_SUCCESS);
    ASSERT_TRUE(Alive(child));
    EXPECT_EQ(Value(child, 1), (Bytes{5, 0, 0, 0}));
    // Free-standing again: it can move to another set (as a move does)...
    ASSERT_EQ(AddNested(other, 3, {child}), SM_STATUS_SUCCESS);
    ASSERT_EQ(SMSDOConfigRemoveData(other, 3, 0, 0), SM_STATUS_SUCCESS);
    // ...or be freed by its caller.
    EXPECT_EQ(SMSDOConfigFree(child), SM_STATUS_SUCCESS);
    EXPECT_FALSE(Alive(child));
}

TEST_F(SdoTest, NestedValuesThatWouldBreakTheTreeAreRefused) {
    uint32_t root = NewSet(), other = NewSet(), free_set = NewSet(), stale = SMSDOConfigAlloc();
    // Destroyed before the next handles are made: the "destroyed" row expects BAD_HANDLE, so it
    // counts on none of the new sets getting this handle value again.
    ASSERT_EQ(SMSDOConfigFree(stale), SM_STATUS_SUCCESS);
    uint32_t mid = SMSDOConfigAlloc(), leaf = SMSDOConfigAlloc(), mutex = SMMutexCreate(0);
    // The tree is root -> mid -> leaf. `other` and `free_set` stand alone, and `mutex` is a live
    // handle that is not a set.
    ASSERT_EQ(AddNested(mid, 1, {leaf}), SM_STATUS_SUCCESS);
    ASSERT_EQ(AddNested(root, 1, {mid}), SM_STATUS_SUCCESS);
    struct Case {
        const char *what;
        uint32_t target;
        Bytes value;
        int32_t rc;
    };
    // Nesting root under leaf would close the ring root -> mid -> leaf -> root. Root has no owner,
    // so a check for "owned already" alone would let it through. In "good then bad" the first
    // handle is acceptable, so the whole list must be checked before any set is taken over.
    const Case cases[] = {
        {"itself", root, HandlesValue({root}), SM_STATUS_REFUSED},
        {"own root from below", leaf, HandlesValue({root}), SM_STATUS_REFUSED},
        {"owned by a set already", other, HandlesValue({mid}), SM_STATUS_REFUSED},
        {"owned, into its own owner", root, HandlesValue({mid}), SM_STATUS_REFUSED},
        {"repeated", other, HandlesValue({free_set, free_set}), SM_STATUS_REFUSED},
        {"good then bad", other, HandlesValue({free_set, mid}), SM_STATUS_REFUSED},
        {"zero", other, HandlesValue({0}), SM_STATUS_BAD_HANDLE},
        {"destroyed", other, HandlesValue({free_set, stale}), SM_STATUS_BAD_HANDLE},
        {"not a set", other, HandlesValue({mutex}), SM_STATUS_BAD_HANDLE},
    };
    for (const Case &c : cases) {
        // No target has a property with id 2, so an unchanged count shows that the refused value
        // was not stored in part either.
        uint32_t before = SMSDOConfigGetCount(c.target);
        EXPECT_EQ(Add(c.target, 2, kSdoc, c.value), c.rc) << c.what;
        EXPECT_EQ(Add(c.target, 2, kSdoc | SM_SDO_ARRAY_FLAG, c.value), c.rc) << c.what << " (array flag)";
        EXPECT_EQ(SMSDOConfigGetCount(c.target), before) << c.what;
    }
    // Nothing was taken over: the free set is still free-standing.
    ASSERT_EQ(AddNested(other, 2, {free_set}), SM_STATUS_SUCCESS);
    ASSERT_EQ(SMSDOConfigRemoveData(other, 2, 0, 0), SM_STATUS_SUCCESS);
    // The mutex is not in `made_`, which holds only sets, so it is destroyed by hand.
    SMMutexDestroy(mutex);
}

TEST_F(SdoTest, ReplacedNestedValueFreesItsSets) {
    uint32_t s = NewSet();
    uint32_t old_child = SMSDOConfigAlloc(), new_child = SMSDOConfigAlloc(), last = SMSDOConfigAlloc();
    ASSERT_EQ(AddNested(s, 4, {old_child}), SM_STATUS_SUCCESS);
    ASSERT_EQ(AddNested(s, 4, {new_child}, 1), SM_STATUS_SUCCESS);
    EXPECT_FALSE(Alive(old_child));
    EXPECT_EQ(NestedAt(s, 4, 0), new_child);
    EXPECT_EQ(SMSDOConfigFree(new_child), SM_STATUS_REFUSED);  // owned by s now
    // Replacing by a plain value frees the nested sets too.
    ASSERT_EQ(AddU32(s, 4, 0, 1), SM_STATUS_SUCCESS);
    EXPECT_FALSE(Alive(new_child));
    // A refused replacement leaves the old value and its sets alone.
    ASSERT_EQ(AddNested(s, 5, {last}), SM_STATUS_SUCCESS);
    // The new value is checked before the old one is let go; in the other order this failed call
    // would already have freed `last`.
    EXPECT_EQ(AddNested(s, 5, {0}, 1), SM_STATUS_BAD_HANDLE);
    EXPECT_TRUE(Alive(last));
    EXPECT_EQ(NestedAt(s, 5, 0), last);
}

TEST_F(SdoTest, LeftoverBytesOfNestedValueAreKept) {
    uint32_t s = NewSet();
    uint32_t child = SMSDOConfigAlloc();
    Bytes v = HandlesValue({child});
    // Makes the value 6 bytes long: one whole handle and 2 bytes that cannot form another. The
    // child is still taken over, and the 2 bytes come back unchanged.
    v.push_back(0xAA);
    v.push_back(0xBB);
    ASSERT_EQ(Add(s, 1, kSdoc, v), SM_STATUS_SUCCESS);
    EXPECT_EQ(Value(s, 1), v);
    EXPECT_EQ(SMSDOConfigFree(child), SM_STATUS_REFUSED);
    // 8 header + (8 + 2 leftover) + nested 8
    EXPECT_EQ(SMSDOConfigGetBinarySize(s), 26u);
}

TEST_F(SdoTest, BinarySize) {
    uint32_t s = NewSet();
    EXPECT_EQ(SMSDOConfigGetBinarySize(s), 8u);
    ASSERT_EQ(AddU32(s, 1, 1), SM_STATUS_SUCCESS);
    EXPECT_EQ(SMSDOConfigGetBinarySize(s), 8u + 8 + 4);
    ASSERT_EQ(SMSDOConfigAddData(s, 2, kU32, nullptr, 0, 0), SM_STATUS_SUCCESS);
    EXPECT_EQ(SMSDOConfigGetBinarySize(s), 8u + 8 + 4 + 8);
    uint32_t a = SMSDOConfigAlloc(), b = SMSDOConfigAlloc();
    // Parentheses, not braces: ten zero bytes, where Bytes{10} would be a single byte of value 10.
    ASSERT_EQ(Add(b, 1, kU32, Bytes(10)), SM_STATUS_SUCCESS);
    ASSERT_EQ(AddNested(s, 3, {a, b}), SM_STATUS_SUCCESS);
    // + property header 8, then the nested sets instead of the two handles:
    // a = 8, b = 8 + 8 + 10.
    EXPECT_EQ(SMSDOConfigGetBinarySize(s), 28u + 8 + 8 + 26);
    // Size and count have no status to return, so a bad handle shows as 0. An empty set has the
    // count 0 too, but its size is 8.
    EXPECT_EQ(SMSDOConfigGetBinarySize(0), 0u);
    EXPECT_EQ(SMSDOConfigGetCount(0), 0u);
}

TEST_F(SdoTest, CloneIsDeepAndIndependent) {
    uint32_t s = NewSet();
    uint32_t child = SMSDOConfigAlloc(), grandchild = SMSDOConfigAlloc();
    ASSERT_EQ(AddU32(grandchild, 1, 77), SM_STATUS_SUCCESS);
    ASSERT_EQ(AddNested(child, 2, {grandchild}), SM_STATUS_SUCCESS);
    ASSERT_EQ(AddU32(s, 1, 5), SM_STATUS_SUCCESS);
    ASSERT_EQ(AddNested(s, 2, {child}), SM_STATUS_SUCCESS);

    uint32_t copy = SMSDOConfigClone(s);
    ASSERT_NE(copy, 0u);
    // Registered by hand because it did not come from NewSet; its nested sets go with it.
    made_.push_back(copy);
    EXPECT_EQ(SMSDOConfigGetCount(copy), 2u);
    // Equal sizes are expected although the nested handles differ, because the size counts the
    // nested sets' contents and not their handles.
    EXPECT_EQ(SMSDOConfigGetBinarySize(copy), SMSDOConfigGetBinarySize(s));
    uint32_t copy_child = NestedAt(copy, 2, 0);
    ASSERT_NE(copy_child, 0u);
    EXPECT_NE(copy_child, child);
    uint32_t copy_grandchild = NestedAt(copy_child, 2, 0);
    EXPECT_NE(copy_grandchild, grandchild);
    EXPECT_EQ(Value(copy_grandchild, 1), (Bytes{77, 0, 0, 0}));
    // The copy owns its own nested sets.
    EXPECT_EQ(SMSDOConfigFree(copy_child), SM_STATUS_REFUSED);

    // Changes on one side do not reach the other.
    ASSERT_EQ(AddU32(copy, 1, 6, 1), SM_STATUS_SUCCESS);
    // A set that is owned can still be changed through its own handle; ownership only stops it
    // from being freed or nested elsewhere.
    ASSERT_EQ(AddU32(grandchild, 1, 78, 1), SM_STATUS_SUCCESS);
    EXPECT_EQ(Value(s, 1), (Bytes{5, 0, 0, 0}));
    EXPECT_EQ(Value(copy_grandchild, 1), (Bytes{77, 0, 0, 0}));
    ASSERT_EQ(SMSDOConfigFree(s), SM_STATUS_SUCCESS);
    EXPECT_FALSE(Alive(grandchild));
    EXPECT_TRUE(Alive(copy_grandchild));

    // A clone of a nested set is free-standing.
    uint32_t sub = SMSDOConfigClone(copy_child);
    ASSERT_NE(sub, 0u);
    // Succeeds where freeing `copy_child` was refused: the clone does not inherit the owner of the
    // set it was made from.
    EXPECT_EQ(SMSDOConfigFree(sub), SM_STATUS_SUCCESS);
    EXPECT_EQ(SMSDOConfigClone(0), 0u);
}

// Free, clone and size walk the tree without recursion: a very deep chain
// of nested sets works like any other.
TEST_F(SdoTest, DeepChainOfNestedSets) {
    // Deep enough that one stack frame per level would be likely to exhaust a thread's stack.
    constexpr int kDepth = 50000;
    uint32_t top = SMSDOConfigAlloc();
    ASSERT_EQ(AddU32(top, 1, 1), SM_STATUS_SUCCESS);
    for (int i = 1; i < kDepth; ++i) {
        uint32_t up = SMSDOConfigAlloc();
        ASSERT_NE(up, 0u);
        // Each new set wraps the chain built so far, so `top` is the only set without an owner,
        // and it alone is registered once the loop ends.
        ASSERT_EQ(AddNested(up, 1, {top}), SM_STATUS_SUCCESS);
        top = up;
    }
    made_.push_back(top);
    // innermost: 8 + 8 + 4; each level above: 8 + 8.
    const uint32_t expected = 20u + 16u * (kDepth - 1);
    EXPECT_EQ(SMSDOConfigGetBinarySize(top), expected);
    uint32_t copy = SMSDOConfigClone(top);
    ASSERT_NE(copy, 0u);
    EXPECT_EQ(SMSDOConfigGetBinarySize(copy), expected);
    // Frees the copy's whole chain here; the original chain is freed the same way in TearDown.
    EXPECT_EQ(SMSDOConfigFree(copy), SM_STATUS_SUCCESS);
}

}  // namespace
