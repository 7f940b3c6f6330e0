// The message queue: a list of nodes under the queue's mutex, and a
// manual-reset event that is signalled exactly while the queue holds
// messages. Takers wait on the event without the mutex, then take the
// mutex; every change of count leaves the event matching it before the
// mutex is released, so a taker that finds the queue empty after its wait
// (another taker was faster) can wait again without missing a put. A put
// sets the event only when the queue's own record says it is not set (a
// flag beside the record, under the mutex, cleared wherever the queue
// resets the event): setting an event that is already signalled would
// change nothing, and each needless call pulls the event's word away from
// the threads waiting on it. The flag, not the count, decides: a node that
// a caller linked in with the list primitives raised the count without the
// event, and the next put must still signal it.
//
// Nodes are allocated before the mutex is taken and freed after it is
// released wherever the order of the log lines allows, so the critical
// section of a put or a take holds only the link and the event call.
#include <cstddef>
#include <cstdint>

#include "qlx_log.h"
#include "qlx_queue.h"
#include "events/event_mutex.h"
#include "queue/msg_list.h"
#include "util/exported_objects.h"
#include "util/status.h"
#include "varnex.h"

using namespace qlx::queue;

namespace {

// The queue's lines are written under module type 0 ("QUEUE").
constexpr uint32_t kModule = 0;
constexpr uint32_t kLevelAlloc = 0;
constexpr uint32_t kLevelNotFound = 1;
constexpr uint32_t kLevelTrace = 2;

// The record QueueInit allocates: the caller's MsgQueue first (its handle
// points there), then what only the queue itself keeps.
struct QueueRecord {
    MsgQueue queue;
    bool event_set;  // the event was set and not reset since; under the mutex
};
static_assert(offsetof(QueueRecord, queue) == 0, "the handle points at the record");

bool &EventSet(MsgQueue *q) QLX_REQUIRES(kQueueMutex) {
    return reinterpret_cast<QueueRecord *>(q)->event_set;
}

void SetEvent(MsgQueue *q) QLX_REQUIRES(kQueueMutex) {
    if (EventSet(q)) return;
    SMEventSet(q->event);
    EventSet(q) = true;
}

void ResetEvent(MsgQueue *q) QLX_REQUIRES(kQueueMutex) {
    SMEventReset(q->event);
    EventSet(q) = false;
}

// Sets the event when the queue holds messages, resets it otherwise.
inline void SignalByCount(MsgQueue *q) QLX_REQUIRES(kQueueMutex) {
    if (q->count > 0) {
        SetEvent(q);
    } else {
        ResetEvent(q);
    }
}

// Waits until the queue holds a message and returns with its mutex held:
// QLX_SUCCESS, or the support library's code of a wait or lock that
// failed, handed on (the mutex is then not held). One set of the event may let several takers
// through; whoever finds the queue empty under the mutex waits again.
int32_t LockNonEmpty(MsgQueue *q) QLX_TRY_ACQUIRE(QLX_SUCCESS, kQueueMutex) {
    for (;;) {
        int32_t rc = SMEventWait(q->event, SM_INFINITE);
        if (rc != SM_STATUS_SUCCESS) return rc;
        rc = LockQueue(q);
        if (rc != SM_STATUS_SUCCESS) return rc;
        if (q->count > 0) return QLX_SUCCESS;
        // The event should already be reset at count 0; resetting it again
        // keeps a stray set from turning this loop into a spin.
        ResetEvent(q);
        UnlockQueue(q);
    }
}

// The start of a take: the arguments checked, then LockNonEmpty.
int32_t BeginTake(MsgQueue *q, void **message) QLX_TRY_ACQUIRE(QLX_SUCCESS, kQueueMutex) {
    if (q == nullptr) return QLX_NULL_QUEUE;
    if (message == nullptr) return QLX_FAILURE;
    return LockNonEmpty(q);
}

// Frees every node and empties the queue. REQUIRES: the mutex held, or no
// other thread can reach the queue any more.
void FreeAllNodes(MsgQueue *q) QLX_REQUIRES(kQueueMutex) {
    if (q->count == 0 && q->head == nullptr) return;
    MsgNode *node = q->head;
    while (node != nullptr) {
        MsgNode *next = node->next;
        SMFreeMem(node);
        node = next;
    }
    q->count = 0;
    q->head = nullptr;
    q->tail = nullptr;
    ResetEvent(q);
}

}  // namespace

extern "C" {

int32_t QueueInit(MsgQueue **queue) noexcept {
    if (queue == nullptr || !qlx::util::OwnsItsObjects(qlx::util::ObjectUser::kQueue)) return QLX_FAILURE;
    auto *record = static_cast<QueueRecord *>(SMAllocMem(sizeof(QueueRecord)));
    MsgQueue *q = record != nullptr ? &record->queue : nullptr;
    if (q == nullptr) {
        DebugPrint2(kModule, kLevelAlloc, "QueueInit: exit, failed to allocate the queue, rc is %d",
                    QLX_NO_MEMORY);
        return QLX_NO_MEMORY;
    }
    q->mutex = SMMutexCreate(0);
    q->event = SMEventCreate(0, 1, 0);
    if (q->mutex == 0 || q->event == 0) {
        // A queue without its lock or its event could only fail later, in
        // every call; refuse it now and leave the caller's variable alone.
        if (q->mutex != 0) SMMutexDestroy(q->mutex);
        if (q->event != 0) SMEventDestroy(q->event);
        SMFreeMem(q);
        DebugPrint2(kModule, kLevelAlloc,
                    "QueueInit: exit, failed to create the queue's mutex or event, rc is %d", QLX_NO_MEMORY);
        return QLX_NO_MEMORY;
    }
    q->count = 0;
    q->head = nullptr;
    q->tail = nullptr;
    record->event_set = false;
    *queue = q;
    return QLX_SUCCESS;
}

// The mutex is destroyed held (and FreeAllNodes runs also when the lock is
// refused): beyond what the analysis follows.
void QueueDestroy(MsgQueue *queue) noexcept QLX_NO_THREAD_SAFETY_ANALYSIS {
    if (queue == nullptr) return;
    // As QueueClear(queue, 0). The nodes are freed even when the lock is
    // refused: the destroy is the owner's last use of the queue.
    LockQueue(queue);
    FreeAllNodes(queue);
    SMEventDestroy(queue->event);
    SMMutexDestroy(queue->mutex);
    qlx::events::DestroyEventMutex();
    SMFreeMem(queue);
}

int32_t QueuePut(MsgQueue *queue, void *message) noexcept {
    if (queue == nullptr) return QLX_NULL_QUEUE;
    auto *node = static_cast<MsgNode *>(SMAllocMem(sizeof(MsgNode)));
    if (node == nullptr) {
        DebugPrint2(kModule, kLevelAlloc, "QueuePut: exit, failed to allocate a node, rc is %d",
                    QLX_NO_MEMORY);
        return QLX_NO_MEMORY;
    }
    node->message = message;
    int32_t rc = LockQueue(queue);
    if (rc != SM_STATUS_SUCCESS) {
        SMFreeMem(node);
        return rc;
    }
    LinkAtTail(queue, node);
    uint32_t count = ++queue->count;
    SetEvent(queue);
    UnlockQueue(queue);
    DebugPrint2(kModule, kLevelTrace, "QueuePut: enqueued message, total message count is now %u", count);
    return QLX_SUCCESS;
}

int32_t QueueGet(MsgQueue *queue, void **message) noexcept {
    int32_t rc = BeginTake(queue, message);
    if (rc != QLX_SUCCESS) return rc;
    MsgNode *node = UnlinkHead(queue);
    uint32_t count = --queue->count;
    if (count == 0) ResetEvent(queue);  // still signalled otherwise
    UnlockQueue(queue);
    DebugPrint2(kModule, kLevelTrace, "QueueGet: dequeued message, total message count is now %u", count);
    *message = node->message;
    SMFreeMem(node);
    return QLX_SUCCESS;
}

int32_t QueueRemove(MsgQueue *queue, void **message) noexcept {
    int32_t rc = BeginTake(queue, message);
    if (rc != QLX_SUCCESS) return rc;
    MsgNode *node = UnlinkFirst(queue, *message);
    if (node != nullptr) {
        --queue->count;
        DebugPrint2(kModule, kLevelTrace, "QueueRemove: dequeued message, total message count is now %u",
                    queue->count);
        SMFreeMem(node);
    } else {
        DebugPrint2(kModule, kLevelNotFound, "QUEUE:QueueRemove: did not dequeue message: %p", *message);
        *message = nullptr;
    }
    SignalByCount(queue);
    UnlockQueue(queue);
    return QLX_SUCCESS;
}

int32_t QueueViewElement(MsgQueue *queue, void **message) noexcept {
    if (queue == nullptr) return QLX_NULL_QUEUE;
    if (message == nullptr) return QLX_FAILURE;
    int32_t rc = LockQueue(queue);
    if (rc != SM_STATUS_SUCCESS) return rc;
    MsgNode *node = NextAfter(queue, *message);
    void *found = node != nullptr ? node->message : nullptr;
    UnlockQueue(queue);
    *message = nullptr;
    if (node != nullptr) {
        DebugPrint2(kModule, kLevelTrace, "QueueViewElement: returning message address: %p", found);
        *message = found;
    }
    return QLX_SUCCESS;
}

// With release 0 it returns with the mutex held: beyond what the analysis
// follows.
int32_t QueueClear(MsgQueue *queue, int32_t release) noexcept QLX_NO_THREAD_SAFETY_ANALYSIS {
    if (queue == nullptr) return QLX_NULL_QUEUE;
    int32_t rc = LockQueue(queue);
    if (rc != SM_STATUS_SUCCESS) return rc;
    FreeAllNodes(queue);
    if (release != 0) UnlockQueue(queue);
    return QLX_SUCCESS;
}

uint32_t QueueCount(MsgQueue *queue) noexcept {
    if (queue == nullptr) return 0;
    if (LockQueue(queue) != SM_STATUS_SUCCESS) return 0;
    uint32_t count = queue->count;
    UnlockQueue(queue);
    return count;
}

}  // extern "C"
