// The queue family in a worker: producers and takers on the process's main
// queues (booked in message_pool.h), side queues made and destroyed while
// the rest runs, and short-lived producer threads.
#include <thread>
#include <vector>

#include "qlx_config.h"
#include "qlx_queue.h"
#include "soak/worker.h"
#include "varnex.h"

namespace qlx::soak {
namespace {

// A producer stops putting while its queue holds this many messages, so
// that a slow taker does not make the process grow without bound.
constexpr uint32_t kDepthLimit = 20000;
constexpr uint32_t kTakesPerTurn = 32;
constexpr uint32_t kMaxDetached = 48;

// Counts a detached thread out once its thread-local objects are gone
// (those made after this one are destroyed first), so that the worker's
// exit never runs the library's static destructors under a thread still
// ending.
struct DetachedCount {
    Worker *worker;
    ~DetachedCount() { worker->detached_threads.fetch_sub(1); }
};

void Book(Worker &w, Message *m, bool from_head) {
    const TakeProblem problem = w.queues.Taken(m, from_head);
    if (!problem.empty()) w.shared.Report(Violation::kQueue, "slot %u: %s", w.slot, problem.c_str());
}

// Puts `count` messages of a producer of its own.
void ProduceBriefly(Worker &w, uint32_t queue, uint32_t count) {
    ProducerState *p = w.queues.NewProducer(queue);
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t rc = w.queues.Put(*p);
        if (rc != 0) w.shared.Report(Violation::kQueue, "slot %u: QueuePut gave %d", w.slot, rc);
    }
    w.queues.Retire(p);
}

}  // namespace

void QueuePutOp(ThreadContext &c) {
    Worker &w = *c.worker;
    const uint32_t q = static_cast<uint32_t>(c.Below(kMainQueues));
    if (QueueCount(w.queues.queue(q)) > kDepthLimit) return;
    w.Count(Family::kQueue);
    const int32_t rc = w.queues.Put(*c.producers[q]);
    if (rc != 0) w.shared.Report(Violation::kQueue, "slot %u: QueuePut gave %d", w.slot, rc);
}

// Only thread q takes from the head of queue q (until the final drain): the
// FIFO check books each take against the producer's oldest message, which
// needs one head taker at a time.
void QueueTakeHead(ThreadContext &c) {
    Worker &w = *c.worker;
    if (c.thread >= kMainQueues) return;
    const uint32_t q = c.thread;
    MsgQueue *queue = w.queues.queue(q);
    // Now and then a take that may block until a producer puts.
    uint32_t takes = QueueCount(queue);
    if (takes == 0 && c.OneIn(8)) takes = 1;
    if (takes > kTakesPerTurn) takes = kTakesPerTurn;
    for (uint32_t i = 0; i < takes && !w.state().stop.load(); ++i) {
        void *m = nullptr;
        w.Count(Family::kQueue);
        const int32_t rc = QueueGet(queue, &m);
        if (rc != 0) {
            w.shared.Report(Violation::kQueue, "slot %u: QueueGet gave %d", w.slot, rc);
            return;
        }
        if (Queues::IsSentinel(m)) continue;
        std::lock_guard<std::mutex> guard(w.queues.identity_lock(q));
        Book(w, static_cast<Message *>(m), true);
    }
}

void QueueTakeByIdentity(ThreadContext &c) {
    Worker &w = *c.worker;
    const uint32_t q = static_cast<uint32_t>(c.Below(kMainQueues));
    ProducerState *p = w.queues.AnyProducer(q, c.random());
    if (p == nullptr) return;
    Message *wanted = w.queues.Queued(*p, c.random());
    if (wanted == nullptr) return;
    w.Count(Family::kQueue);
    std::lock_guard<std::mutex> guard(w.queues.identity_lock(q));
    // An empty queue would block the take until the next put.
    if (QueueCount(w.queues.queue(q)) == 0) return;
    void *word = wanted;
    const int32_t rc = QueueRemove(w.queues.queue(q), &word);
    if (rc != 0) {
        w.shared.Report(Violation::kQueue, "slot %u: QueueRemove gave %d", w.slot, rc);
        return;
    }
    if (word == nullptr) return;  // taken meanwhile by another
    if (word != wanted) {
        w.shared.Report(Violation::kQueue, "slot %u: QueueRemove handed back another message", w.slot);
        return;
    }
    Book(w, wanted, false);
}

// A walk over a main queue ends, whatever the others take and put meanwhile.
void QueueWalk(ThreadContext &c) {
    Worker &w = *c.worker;
    MsgQueue *queue = w.queues.queue(static_cast<uint32_t>(c.Below(kMainQueues)));
    w.Count(Family::kQueue);
    void *word = nullptr;
    for (uint32_t steps = 0; steps < 64; ++steps) {
        const int32_t rc = QueueViewElement(queue, &word);
        if (rc != 0) {
            w.shared.Report(Violation::kQueue, "slot %u: QueueViewElement gave %d", w.slot, rc);
            return;
        }
        if (word == nullptr) return;
    }
}

// A queue of this thread's own from QueueInit to QueueDestroy, whose every
// answer is known: FIFO order, the walk, take by identity, the list
// primitives and QueueClear.
void SideQueueCycle(ThreadContext &c) {
    Worker &w = *c.worker;
    w.Count(Family::kQueue);
    MsgQueue *q = nullptr;
    if (QueueInit(&q) != 0 || q == nullptr) {
        w.shared.Report(Violation::kQueue, "slot %u: QueueInit of a side queue failed", w.slot);
        return;
    }
    const uint32_t n = 2 + static_cast<uint32_t>(c.Below(40));
    std::vector<int> items(n + 1);
    std::vector<void *> expected;
    for (uint32_t i = 0; i < n; ++i) {
        if (QueuePut(q, &items[i]) != 0) w.shared.Report(Violation::kQueue, "side QueuePut failed");
        expected.push_back(&items[i]);
    }
    auto fail = [&](const char *what) {
        w.shared.Report(Violation::kQueue, "slot %u: side queue: %s", w.slot, what);
    };
    if (QueueCount(q) != n) fail("QueueCount after the puts");
    void *word = nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        if (QueueViewElement(q, &word) != 0 || word != expected[i]) {
            fail("the walk is not in put order");
            break;
        }
    }
    // By identity: one from the middle, and one that was never put.
    void *middle = expected[n / 2];
    word = middle;
    if (QueueRemove(q, &word) != 0 || word != middle) fail("QueueRemove of a queued message");
    expected.erase(expected.begin() + n / 2);
    word = &items[n];
    if (QueueRemove(q, &word) != 0 || word != nullptr) fail("QueueRemove of a message never put");
    // The primitives, under the queue's own mutex.
    if (SMMutexLock(q->mutex, SM_INFINITE) == 0) {
        if (InsertMsgAtQueueTail(q, &items[n]) != 0) fail("InsertMsgAtQueueTail");
        if (FindNextMsgOnQueue(q, nullptr) == nullptr ||
            FindNextMsgOnQueue(q, nullptr)->message != expected[0])
            fail("FindNextMsgOnQueue of the head");
        MsgNode *node = RemoveMsgFromQueue(q, &items[n]);
        if (node == nullptr || node->message != &items[n]) fail("RemoveMsgFromQueue");
        SMFreeMem(node);
        SMMutexUnLock(q->mutex);
    }
    const uint32_t take = static_cast<uint32_t>(c.Below(expected.size() + 1));
    for (uint32_t i = 0; i < take; ++i) {
        void *m = nullptr;
        if (QueueGet(q, &m) != 0 || m != expected[i]) {
            fail("QueueGet is not in put order");
            break;
        }
    }
    if (c.OneIn(2)) {
        if (QueueClear(q, 1) != 0 || QueueCount(q) != 0) fail("QueueClear");
    }
    QueueDestroy(q);  // with or without messages left
}

void ShortLivedProducer(ThreadContext &c) {
    Worker &w = *c.worker;
    if (w.detached_threads.load() >= kMaxDetached) return;
    w.Count(Family::kQueue);
    const uint32_t q = static_cast<uint32_t>(c.Below(kMainQueues));
    const uint32_t count = 1 + static_cast<uint32_t>(c.Below(32));
    w.detached_threads.fetch_add(1);
    std::thread([&w, q, count] {
        thread_local DetachedCount counted{&w};
        ProduceBriefly(w, q, count);
    }).detach();
}

namespace {

// The routine SSThreadStart runs: a short-lived producer too.
void *StartedProducer(void *argument) {
    auto *w = static_cast<Worker *>(argument);
    thread_local DetachedCount counted{w};
    ProduceBriefly(*w, 1, 4);
    return nullptr;
}

}  // namespace

void ThreadStartOp(ThreadContext &c) {
    Worker &w = *c.worker;
    if (w.detached_threads.load() >= kMaxDetached) return;
    w.Count(Family::kThreadStart);
    w.detached_threads.fetch_add(1);
    const int32_t rc = SSThreadStart(StartedProducer, &w);
    if (rc != 1) {
        w.detached_threads.fetch_sub(1);
        w.shared.Report(Violation::kConfig, "slot %u: SSThreadStart gave %d", w.slot, rc);
    }
}

}  // namespace qlx::soak
