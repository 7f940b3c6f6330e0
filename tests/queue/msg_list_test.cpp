// The exported list primitives on a bare queue record: links kept
// consistent in both directions, identity searches stopping at the first
// node, and the null and empty cases.
#include <gtest/gtest.h>

#include <vector>

#include "common/fault_injection.h"
#include "common/queue_helpers.h"
#include "qlx_queue.h"
#include "varnex.h"

namespace {

using qlx::test::Msg;

// Runs the exported list calls on a zeroed MsgQueue that never went through QueueInit, so it has
// no mutex or event. A test fills the list with Put, changes it with one primitive, then compares
// the order from Contents with the one built by Msgs. A node that a remove call returns belongs to
// the test, which frees it with SMFreeMem; the destructor frees what is still linked, even after a
// failed ASSERT. The two tests outside the fixture use a queue from QueueInit and a null queue.
class ListTest : public ::testing::Test {
protected:
    ~ListTest() override {
        while (MsgNode *n = RemoveMsgFromQueueHead(&q_)) SMFreeMem(n);
    }

    // A failed ASSERT_EQ leaves only this helper, so the calling test goes on with a shorter list.
    void Put(std::initializer_list<uintptr_t> ns) {
        for (uintptr_t n : ns) ASSERT_EQ(InsertMsgAtQueueTail(&q_, Msg(n)), 0);
    }

    // The messages head to tail, after checking that the backward links
    // give the same list reversed and that the ends are closed.
    std::vector<void *> Contents() {
        std::vector<void *> forward, backward;
        for (MsgNode *n = q_.head; n != nullptr; n = n->next) forward.push_back(n->message);
        // Inserting at the front undoes the backward order: 3, 2, 1 is read and {1, 2, 3} results.
        for (MsgNode *n = q_.tail; n != nullptr; n = n->previous)
            backward.insert(backward.begin(), n->message);
        EXPECT_EQ(forward, backward);
        EXPECT_EQ(q_.head == nullptr, q_.tail == nullptr);
        if (q_.head != nullptr) {
            EXPECT_EQ(q_.head->previous, nullptr);
            EXPECT_EQ(q_.tail->next, nullptr);
        }
        return forward;
    }

    std::vector<void *> Msgs(std::initializer_list<uintptr_t> ns) {
        std::vector<void *> out;
        for (uintptr_t n : ns) out.push_back(Msg(n));
        return out;
    }

    MsgQueue q_{};
};

TEST_F(ListTest, InsertAppendsAtTail) {
    Put({1});
    EXPECT_EQ(q_.head, q_.tail);
    Put({2, 3});
    EXPECT_EQ(Contents(), Msgs({1, 2, 3}));
    EXPECT_EQ(q_.count, 0u);  // the primitives never touch count
}

TEST_F(ListTest, RemoveHeadUnlinksInOrder) {
    Put({1, 2});
    MsgNode *a = RemoveMsgFromQueueHead(&q_);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->message, Msg(1));
    EXPECT_EQ(Contents(), Msgs({2}));
    MsgNode *b = RemoveMsgFromQueueHead(&q_);
    EXPECT_EQ(b->message, Msg(2));
    EXPECT_EQ(Contents(), Msgs({}));
    EXPECT_EQ(RemoveMsgFromQueueHead(&q_), nullptr);  // empty: nothing to unlink
    SMFreeMem(a);
    SMFreeMem(b);
}

TEST_F(ListTest, RemoveByIdentityFromEveryPosition) {
    struct Case {
        uintptr_t target;
        std::vector<uintptr_t> left;
    };
    // Head, middle, tail and a message that is not queued. For target 2, nodes 1 and 3 must be
    // joined in both directions, which leaves {1, 3}.
    const Case cases[] = {{1, {2, 3}}, {2, {1, 3}}, {3, {1, 2}}, {9, {1, 2, 3}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        // The drain at the end of each round empties the list, so each case starts from exactly
        // these three nodes.
        Put({1, 2, 3});
        MsgNode *n = RemoveMsgFromQueue(&q_, Msg(c.target));
        std::vector<void *> left;
        for (uintptr_t m : c.left) left.push_back(Msg(m));
        EXPECT_EQ(Contents(), left);
        if (c.target == 9) {
            EXPECT_EQ(n, nullptr);
        } else {
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->message, Msg(c.target));
            // Contents can no longer reach the removed node, so its own links are checked here.
            EXPECT_EQ(n->next, nullptr);
            EXPECT_EQ(n->previous, nullptr);
            SMFreeMem(n);
        }
        while (MsgNode *rest = RemoveMsgFromQueueHead(&q_)) SMFreeMem(rest);
    }
}

TEST_F(ListTest, RemoveOnlyNodeEmptiesList) {
    Put({5});
    MsgNode *n = RemoveMsgFromQueue(&q_, Msg(5));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(Contents(), Msgs({}));
    SMFreeMem(n);
}

TEST_F(ListTest, DuplicatesStopAtFirstNode) {
    Put({1, 2, 1});
    // A search that matched the second 1, the tail, would give null instead of 2.
    EXPECT_EQ(FindNextMsgOnQueue(&q_, Msg(1))->message, Msg(2));
    MsgNode *n = RemoveMsgFromQueue(&q_, Msg(1));
    EXPECT_EQ(Contents(), Msgs({2, 1}));
    SMFreeMem(n);
}

TEST_F(ListTest, NullMessageIsQueuedButNeverSearchedFor) {
    ASSERT_EQ(InsertMsgAtQueueTail(&q_, nullptr), 0);
    Put({1});
    // Null matches nothing here, although a node with a null message is at the head.
    EXPECT_EQ(RemoveMsgFromQueue(&q_, nullptr), nullptr);
    // A null message asks for the head.
    EXPECT_EQ(FindNextMsgOnQueue(&q_, nullptr), q_.head);
    EXPECT_EQ(Contents(), (std::vector<void *>{nullptr, Msg(1)}));
}

TEST_F(ListTest, FindNextWalk) {
    EXPECT_EQ(FindNextMsgOnQueue(&q_, nullptr), nullptr);  // empty
    Put({1, 2, 3});
    std::vector<void *> walk;
    // The message is the only cursor, so this walk needs distinct, non-null messages: with {1, 2,
    // 1} the last 1 would be found at the head again and the loop would never end.
    for (MsgNode *n = FindNextMsgOnQueue(&q_, nullptr); n != nullptr;
         n = FindNextMsgOnQueue(&q_, n->message)) {
        walk.push_back(n->message);
    }
    EXPECT_EQ(walk, Msgs({1, 2, 3}));
    EXPECT_EQ(FindNextMsgOnQueue(&q_, Msg(3)), nullptr);  // last
    EXPECT_EQ(FindNextMsgOnQueue(&q_, Msg(9)), nullptr);  // not queued
}

TEST_F(ListTest, NodeAllocationFailureLeavesListUnchanged) {
    qlx::test::FaultScope faults;
    Put({1});
    // Armed after Put, so the node for 1 is allocated normally and the failure meets the insert of
    // 2.
    qlx::test::ArmFault(qlx::test::Site::Alloc, 1);
    EXPECT_EQ(InsertMsgAtQueueTail(&q_, Msg(2)), -1);
    EXPECT_EQ(Contents(), Msgs({1}));
}

// The interface leaves the queue's mutex to the caller; debug builds of the
// library stop a caller that uses a primitive while nobody holds it.
TEST(ListUnlocked, DebugBuildsStopACallerWithoutTheQueuesMutex) {
#ifdef NDEBUG
    GTEST_SKIP() << "the library checks its callers' locks in debug builds only";
#else
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    struct Call {
        const char *name;
        void (*call)(MsgQueue *);
    };
    const Call calls[] = {
        {"InsertMsgAtQueueTail", [](MsgQueue *q) { InsertMsgAtQueueTail(q, Msg(1)); }},
        {"RemoveMsgFromQueueHead", [](MsgQueue *q) { RemoveMsgFromQueueHead(q); }},
        {"RemoveMsgFromQueue", [](MsgQueue *q) { RemoveMsgFromQueue(q, Msg(1)); }},
        {"FindNextMsgOnQueue", [](MsgQueue *q) { FindNextMsgOnQueue(q, nullptr); }},
    };
    // The lock check needs a queue with a real mutex; the fixture's record has none, and its tests
    // call the primitives without locking.
    MsgQueue *q = nullptr;
    ASSERT_EQ(QueueInit(&q), 0);
    for (const Call &c : calls)
        EXPECT_DEATH(c.call(q), "qlx: the queue's mutex is not held by the calling thread") << c.name;
    // Each expected death happens in a child process, so the parent's queue is still there to
    // destroy.
    QueueDestroy(q);
#endif
}

TEST(ListNull, NullQueueIsRefused) {
    // These are the same results as for a failed allocation and for an empty list.
    EXPECT_EQ(InsertMsgAtQueueTail(nullptr, Msg(1)), -1);
    EXPECT_EQ(RemoveMsgFromQueueHead(nullptr), nullptr);
    EXPECT_EQ(RemoveMsgFromQueue(nullptr, Msg(1)), nullptr);
    EXPECT_EQ(FindNextMsgOnQueue(nullptr, nullptr), nullptr);
}

}  // namespace
