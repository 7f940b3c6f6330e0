// The exported list primitives: thin shells over the inline list helpers.
// A null queue is refused here (the helpers expect a valid one). The caller
// holds the queue's mutex: the interface states it, and CallerHolds tells
// the analysis so.
#include "queue/msg_list.h"

#include "qlx_queue.h"
#include "util/thread_safety.h"
#include "varnex.h"

using namespace qlx::queue;

namespace {

// Debug builds also check what a probe can tell without waiting: a try of
// the queue's mutex that succeeds finds it held by nobody, so the caller
// does not hold it either. A try refused as a relock (the caller holds it)
// or as busy (another thread does, or a platform library that cannot tell
// a relock) lets the call through. A record without a mutex is not probed.
void CallerHolds([[maybe_unused]] const MsgQueue *queue) QLX_ASSERT_CAPABILITY(kQueueMutex) {
#ifndef NDEBUG
    if (queue != nullptr && queue->mutex != 0 && SMMutexLock(queue->mutex, 0) == SM_STATUS_SUCCESS) {
        SMMutexUnLock(queue->mutex);
        qlx::util::NotHeld("the queue's mutex");
    }
#endif
}

}  // namespace

extern "C" {

int32_t InsertMsgAtQueueTail(MsgQueue *queue, void *message) noexcept {
    if (queue == nullptr) return QLX_FAILURE;
    auto *node = static_cast<MsgNode *>(SMAllocMem(sizeof(MsgNode)));
    if (node == nullptr) return QLX_FAILURE;
    node->message = message;
    CallerHolds(queue);
    LinkAtTail(queue, node);
    return QLX_SUCCESS;
}

MsgNode *RemoveMsgFromQueueHead(MsgQueue *queue) noexcept {
    CallerHolds(queue);
    return queue != nullptr ? UnlinkHead(queue) : nullptr;
}

MsgNode *RemoveMsgFromQueue(MsgQueue *queue, void *message) noexcept {
    CallerHolds(queue);
    return queue != nullptr ? UnlinkFirst(queue, message) : nullptr;
}

MsgNode *FindNextMsgOnQueue(MsgQueue *queue, void *message) noexcept {
    CallerHolds(queue);
    return queue != nullptr ? NextAfter(queue, message) : nullptr;
}

}  // extern "C"
