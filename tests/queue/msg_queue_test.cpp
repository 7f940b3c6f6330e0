// The queue operations: FIFO order, blocking takes, take by identity, the
// peek walk, clear and destroy, their log lines, and every failure path
// (null handles, no memory, refused locks and waits).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/fault_injection.h"
#include "common/log_fixture.h"
#include "common/queue_helpers.h"
#include "qlx_queue.h"
#include "varnex.h"

namespace {

using qlx::test::ArmFault;
using qlx::test::CaptureStdoutOf;
using qlx::test::FaultScope;
using qlx::test::Msg;
using qlx::test::PointerText;
using qlx::test::Site;

// Long enough for a started taker to have reached its wait; a slow machine
// only makes the "still blocked" checks weaker, never wrong.
constexpr auto kSettle = std::chrono::milliseconds(50);

const std::string kPut = "QUEUE: QueuePut: enqueued message, total message count is now ";
const std::string kGet = "QUEUE: QueueGet: dequeued message, total message count is now ";
const std::string kRemove = "QUEUE: QueueRemove: dequeued message, total message count is now ";
const std::string kNotFound = "QUEUE: QUEUE:QueueRemove: did not dequeue message: ";
const std::string kView = "QUEUE: QueueViewElement: returning message address: ";

class QueueTest : public qlx::test::LogTest {
protected:
    void SetUp() override { ASSERT_EQ(QueueInit(&q_), 0); }
    void TearDown() override { QueueDestroy(q_); }

    void Put(std::initializer_list<uintptr_t> ns) {
        for (uintptr_t n : ns) ASSERT_EQ(QueuePut(q_, Msg(n)), 0);
    }
    void *Get() {
        void *m = Msg(999);
        EXPECT_EQ(QueueGet(q_, &m), 0);
        return m;
    }
    // The messages head to tail, by a peek walk.
    std::vector<void *> Walk() {
        std::vector<void *> out;
        void *m = nullptr;
        while (QueueViewElement(q_, &m) == 0 && m != nullptr) out.push_back(m);
        return out;
    }
    std::vector<void *> Msgs(std::initializer_list<uintptr_t> ns) {
        std::vector<void *> out;
        for (uintptr_t n : ns) out.push_back(Msg(n));
        return out;
    }
    std::vector<std::string> Log() { return log_.Messages(); }

    MsgQueue *q_ = nullptr;
};

TEST_F(QueueTest, NewQueueIsEmpty) {
    EXPECT_EQ(QueueCount(q_), 0u);
    EXPECT_EQ(q_->head, nullptr);
    EXPECT_EQ(q_->tail, nullptr);
    EXPECT_NE(q_->mutex, 0u);
    EXPECT_NE(q_->event, 0u);
}

TEST_F(QueueTest, FifoOrderAndCountsInLog) {
    Put({1, 2, 3});
    EXPECT_EQ(QueueCount(q_), 3u);
    EXPECT_EQ(Get(), Msg(1));
    EXPECT_EQ(Get(), Msg(2));
    EXPECT_EQ(Get(), Msg(3));
    EXPECT_EQ(QueueCount(q_), 0u);
    EXPECT_EQ(Log(), (std::vector<std::string>{kPut + "1", kPut + "2", kPut + "3", kGet + "2", kGet + "1",
                                               kGet + "0"}));
}

// A caller that adds a node with the list primitives raises the count
// itself, without the event; the next QueuePut still signals it, so a
// blocked taker wakes (it takes the oldest node, the one the caller added).
TEST_F(QueueTest, APutAfterAListPrimitiveStillWakesATaker) {
    auto taker = std::async(std::launch::async, [this] { return Get(); });
    EXPECT_EQ(taker.wait_for(kSettle), std::future_status::timeout);
    ASSERT_EQ(SMMutexLock(q_->mutex, SM_INFINITE), 0);
    ASSERT_EQ(InsertMsgAtQueueTail(q_, Msg(1)), 0);
    ++q_->count;
    ASSERT_EQ(SMMutexUnLock(q_->mutex), 0);
    ASSERT_EQ(QueuePut(q_, Msg(2)), 0);
    if (taker.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the put after the primitive's node woke nobody";
        SMEventSet(q_->event);  // let the taker go
    }
    EXPECT_EQ(taker.get(), Msg(1));
    EXPECT_EQ(Get(), Msg(2));
}

TEST_F(QueueTest, BlockingGetIsReleasedByPut) {
    auto taker = std::async(std::launch::async, [this] { return Get(); });
    EXPECT_EQ(taker.wait_for(kSettle), std::future_status::timeout);
    Put({7});
    EXPECT_EQ(taker.get(), Msg(7));
    EXPECT_EQ(QueueCount(q_), 0u);
}

// A manual-reset event lets every waiter through on one put; the taker
// that finds the queue empty waits again instead of taking nothing.
TEST_F(QueueTest, SecondTakerWaitsAgainAfterLosingTheRace) {
    auto a = std::async(std::launch::async, [this] { return Get(); });
    auto b = std::async(std::launch::async, [this] { return Get(); });
    std::this_thread::sleep_for(kSettle);
    Put({1});
    // Exactly one of them gets the message; the other stays blocked.
    void *first = nullptr;
    bool a_done = false;
    while (first == nullptr) {
        if (a.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) {
            first = a.get();
            a_done = true;
        } else if (b.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) {
            first = b.get();
        }
    }
    EXPECT_EQ(first, Msg(1));
    auto &other = a_done ? b : a;
    EXPECT_EQ(other.wait_for(kSettle), std::future_status::timeout);
    EXPECT_EQ(QueueCount(q_), 0u);
    Put({2});
    EXPECT_EQ(other.get(), Msg(2));
}

TEST_F(QueueTest, RemoveByIdentity) {
    struct Case {
        uintptr_t target;
        std::vector<uintptr_t> left;
    };
    const Case cases[] = {{1, {2, 3}}, {2, {1, 3}}, {3, {1, 2}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        Put({1, 2, 3});
        void *word = Msg(c.target);
        EXPECT_EQ(QueueRemove(q_, &word), 0);
        EXPECT_EQ(word, Msg(c.target));
        std::vector<void *> left;
        for (uintptr_t n : c.left) left.push_back(Msg(n));
        EXPECT_EQ(Walk(), left);
        EXPECT_EQ(QueueCount(q_), 2u);
        QueueClear(q_, 1);
    }
}

TEST_F(QueueTest, RemoveTailThenPutKeepsOrder) {
    Put({1, 2, 3});
    void *word = Msg(3);
    ASSERT_EQ(QueueRemove(q_, &word), 0);
    Put({4});
    EXPECT_EQ(Get(), Msg(1));
    EXPECT_EQ(Get(), Msg(2));
    EXPECT_EQ(Get(), Msg(4));
    EXPECT_EQ(QueueCount(q_), 0u);
    EXPECT_EQ(Log()[3], kRemove + "2");
}

TEST_F(QueueTest, RemoveOfMessageNotQueued) {
    Put({1, 2});
    void *word = Msg(9);
    EXPECT_EQ(QueueRemove(q_, &word), 0);  // returns at once
    EXPECT_EQ(word, nullptr);
    EXPECT_EQ(QueueCount(q_), 2u);
    EXPECT_EQ(Walk(), Msgs({1, 2}));
    auto log = Log();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[2], kNotFound + PointerText(Msg(9)));
    // The event stays set: a take does not block.
    EXPECT_EQ(Get(), Msg(1));
}

TEST_F(QueueTest, RemoveOnEmptyQueueBlocksUntilAnyPut) {
    auto remover = std::async(std::launch::async, [this] {
        void *word = Msg(5);
        int32_t rc = QueueRemove(q_, &word);
        EXPECT_EQ(rc, 0);
        return word;
    });
    EXPECT_EQ(remover.wait_for(kSettle), std::future_status::timeout);
    Put({6});
    EXPECT_EQ(remover.get(), nullptr);
    EXPECT_EQ(QueueCount(q_), 1u);
    EXPECT_EQ(Get(), Msg(6));
}

TEST_F(QueueTest, DuplicatesAreFoundAtTheirFirstNode) {
    Put({1, 2, 1});
    void *m = Msg(1);
    ASSERT_EQ(QueueViewElement(q_, &m), 0);
    EXPECT_EQ(m, Msg(2));
    void *word = Msg(1);
    ASSERT_EQ(QueueRemove(q_, &word), 0);
    EXPECT_EQ(word, Msg(1));
    EXPECT_EQ(Walk(), Msgs({2, 1}));
}

TEST_F(QueueTest, PeekWalkLogsEachAnswerOnce) {
    void *m = nullptr;
    ASSERT_EQ(QueueViewElement(q_, &m), 0);  // empty: null at once, no line
    EXPECT_EQ(m, nullptr);
    Put({1, 2, 3});
    EXPECT_EQ(Walk(), Msgs({1, 2, 3}));
    m = Msg(9);
    ASSERT_EQ(QueueViewElement(q_, &m), 0);  // not queued
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(QueueCount(q_), 3u);
    auto log = Log();
    ASSERT_EQ(log.size(), 6u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(log[3 + i], kView + PointerText(Msg(i + 1)));
}

TEST_F(QueueTest, NullMessage) {
    ASSERT_EQ(QueuePut(q_, nullptr), 0);
    Put({1});
    void *word = nullptr;
    EXPECT_EQ(QueueRemove(q_, &word), 0);  // a null word never takes anything
    EXPECT_EQ(word, nullptr);
    EXPECT_EQ(QueueCount(q_), 2u);
    void *peek = nullptr;
    ASSERT_EQ(QueueViewElement(q_, &peek), 0);  // reaches the null message
    EXPECT_EQ(peek, nullptr);
    EXPECT_EQ(Get(), nullptr);
    EXPECT_EQ(Get(), Msg(1));
}

TEST_F(QueueTest, ClearEmptiesWithoutTouchingMessages) {
    int payload[3] = {10, 20, 30};
    for (int &p : payload) ASSERT_EQ(QueuePut(q_, &p), 0);
    EXPECT_EQ(QueueClear(q_, 1), 0);
    EXPECT_EQ(QueueCount(q_), 0u);
    EXPECT_EQ(q_->head, nullptr);
    EXPECT_EQ(q_->tail, nullptr);
    EXPECT_EQ(payload[1], 20);
    auto taker = std::async(std::launch::async, [this] { return Get(); });
    EXPECT_EQ(taker.wait_for(kSettle), std::future_status::timeout);
    Put({4});
    EXPECT_EQ(taker.get(), Msg(4));
}

TEST_F(QueueTest, ClearWithoutReleaseKeepsTheMutex) {
    Put({1});
    ASSERT_EQ(QueueClear(q_, 0), 0);
    // Still held by this thread: another one cannot take it, and this one
    // can give it back. (A relock by this thread would block on some
    // platforms, so the test asks from another thread.)
    int32_t other = 0;
    std::thread([&] { other = SMMutexLock(q_->mutex, 50); }).join();
    EXPECT_NE(other, 0);
    EXPECT_EQ(SMMutexUnLock(q_->mutex), 0);
    EXPECT_EQ(QueueCount(q_), 0u);
}

TEST(QueueDestroyTest, DestroysEventMutexOnce) {
    qlx::test::ResetEventMutex();
    MsgQueue *a = nullptr, *b = nullptr;
    ASSERT_EQ(QueueInit(&a), 0);
    ASSERT_EQ(QueueInit(&b), 0);
    ASSERT_EQ(QueuePut(a, Msg(1)), 0);  // nodes left behind are freed
    const uint32_t em = SMMutexCreate(0);
    ASSERT_NE(em, 0u);
    QEventMutex = em;
    EXPECT_EQ(CaptureStdoutOf([&] { QueueDestroy(a); }), "QEventMutex is destroyed...\n");
    EXPECT_EQ(QEventMutex, 0u);
    EXPECT_EQ(SMMutexLock(em, 0), SM_STATUS_BAD_HANDLE);
    EXPECT_EQ(CaptureStdoutOf([&] { QueueDestroy(b); }), "");
    EXPECT_EQ(CaptureStdoutOf([] { QueueDestroy(nullptr); }), "");
}

TEST(QueueNull, NullHandlesAndWords) {
    void *word = Msg(1);
    struct Case {
        const char *name;
        int32_t got, want;
    };
    MsgQueue *q = nullptr;
    ASSERT_EQ(QueueInit(&q), 0);
    const Case cases[] = {
        {"Put", QueuePut(nullptr, Msg(1)), 1},
        {"Get", QueueGet(nullptr, &word), 1},
        {"Remove", QueueRemove(nullptr, &word), 1},
        {"ViewElement", QueueViewElement(nullptr, &word), 1},
        {"Clear", QueueClear(nullptr, 1), 1},
        {"Count", static_cast<int32_t>(QueueCount(nullptr)), 0},
        {"Init without variable", QueueInit(nullptr), -1},
        {"Get without word", QueueGet(q, nullptr), -1},
        {"Remove without word", QueueRemove(q, nullptr), -1},
        {"ViewElement without word", QueueViewElement(q, nullptr), -1},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.name;
    EXPECT_EQ(word, Msg(1));
    QueueDestroy(nullptr);
    QueueDestroy(q);
}

// Each failure stores nothing and writes its one level-0 line, the only
// lines QueueInit writes.
TEST(QueueInitFailure, NothingIsStoredAndTheFailureIsLogged) {
    const std::string kNoRecord = "QUEUE: QueueInit: exit, failed to allocate the queue, rc is 272";
    const std::string kNoLock =
        "QUEUE: QueueInit: exit, failed to create the queue's mutex or event, rc is 272";
    const struct {
        Site site;
        const std::string &line;
    } cases[] = {{Site::Alloc, kNoRecord}, {Site::MutexCreate, kNoLock}, {Site::EventCreate, kNoLock}};
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.site));
        qlx::test::LogCapture log;
        FaultScope faults;
        ArmFault(c.site, 1);
        MsgQueue *q = reinterpret_cast<MsgQueue *>(Msg(3));
        EXPECT_EQ(QueueInit(&q), 272);
        EXPECT_EQ(q, reinterpret_cast<MsgQueue *>(Msg(3)));
        EXPECT_EQ(log.Messages(), std::vector<std::string>{c.line});
    }
}

TEST_F(QueueTest, NodeAllocationFailure) {
    Put({1});
    {
        FaultScope faults;
        ArmFault(Site::Alloc, 1);
        EXPECT_EQ(QueuePut(q_, Msg(2)), 272);
    }
    EXPECT_EQ(QueueCount(q_), 1u);  // the mutex was released
    EXPECT_EQ(Walk(), Msgs({1}));
    auto log = Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], "QUEUE: QueuePut: exit, failed to allocate a node, rc is 272");
    EXPECT_EQ(Get(), Msg(1));
}

// A refused lock or wait gives the support library's code and changes
// nothing; the queue works normally afterwards.
TEST_F(QueueTest, RefusedLockOrWaitChangesNothing) {
    Put({1, 2});
    struct Case {
        const char *name;
        Site site;
        int32_t (*op)(MsgQueue *, void **);
        int32_t want;
    };
    constexpr int32_t kRefused = SM_STATUS_TIMEOUT;
    const Case cases[] = {
        {"Put", Site::MutexLock, [](MsgQueue *q, void **) { return QueuePut(q, Msg(3)); }, kRefused},
        {"Get", Site::MutexLock, [](MsgQueue *q, void **w) { return QueueGet(q, w); }, kRefused},
        {"Get wait", Site::EventWait, [](MsgQueue *q, void **w) { return QueueGet(q, w); }, kRefused},
        {"Remove", Site::MutexLock, [](MsgQueue *q, void **w) { return QueueRemove(q, w); }, kRefused},
        {"Remove wait", Site::EventWait, [](MsgQueue *q, void **w) { return QueueRemove(q, w); }, kRefused},
        {"ViewElement", Site::MutexLock, [](MsgQueue *q, void **w) { return QueueViewElement(q, w); },
         kRefused},
        {"Clear", Site::MutexLock, [](MsgQueue *q, void **) { return QueueClear(q, 1); }, kRefused},
        {"Count", Site::MutexLock, [](MsgQueue *q, void **) { return static_cast<int32_t>(QueueCount(q)); },
         0},
    };
    for (const Case &c : cases) {
        FaultScope faults;
        ArmFault(c.site, 1, kRefused);
        void *word = Msg(1);
        EXPECT_EQ(c.op(q_, &word), c.want) << c.name;
        EXPECT_EQ(word, Msg(1)) << c.name;
        qlx::test::DisarmFault(c.site);
        EXPECT_EQ(Walk(), Msgs({1, 2})) << c.name;
    }
}

// Handles that the support library no longer knows (here destroyed behind
// the queue's back) make the calls fail instead of crashing or blocking.
TEST(QueueStaleHandles, CallsFailAndDestroyStillFrees) {
    for (bool kill_mutex : {true, false}) {
        SCOPED_TRACE(kill_mutex ? "mutex" : "event");
        MsgQueue *q = nullptr;
        ASSERT_EQ(QueueInit(&q), 0);
        ASSERT_EQ(QueuePut(q, Msg(1)), 0);
        if (kill_mutex) {
            SMMutexDestroy(q->mutex);
            EXPECT_EQ(QueuePut(q, Msg(2)), SM_STATUS_BAD_HANDLE);
            void *w = nullptr;
            EXPECT_EQ(QueueViewElement(q, &w), SM_STATUS_BAD_HANDLE);
            EXPECT_EQ(QueueClear(q, 1), SM_STATUS_BAD_HANDLE);
            EXPECT_EQ(QueueCount(q), 0u);
        } else {
            SMEventDestroy(q->event);
        }
        void *w = Msg(1);
        EXPECT_EQ(QueueGet(q, &w), SM_STATUS_BAD_HANDLE);
        EXPECT_EQ(QueueRemove(q, &w), SM_STATUS_BAD_HANDLE);
        EXPECT_EQ(w, Msg(1));
        QueueDestroy(q);  // frees the node left behind (checked by ASan)
    }
}

}  // namespace
