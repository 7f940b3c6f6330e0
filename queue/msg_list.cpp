// The exported list primitives: thin shells over the inline list helpers.
// A null queue is refused here (the helpers expect a valid one). The caller
// holds the queue's mutex: the interface states it, and CallerHolds tells
// the analysis so.
#include "queue/msg_list.h"

#include "qlx_queue.h"
#include "varnex.h"

using namespace qlx::queue;

namespace {
void CallerHolds() QLX_ASSERT_CAPABILITY(kQueueMutex) {}
}  // namespace

extern "C" {

int32_t InsertMsgAtQueueTail(MsgQueue *queue, void *message) noexcept {
    if (queue == nullptr) return QLX_FAILURE;
    auto *node = static_cast<MsgNode *>(SMAllocMem(sizeof(MsgNode)));
    if (node == nullptr) return QLX_FAILURE;
    node->message = message;
    CallerHolds();
    LinkAtTail(queue, node);
    return QLX_SUCCESS;
}

MsgNode *RemoveMsgFromQueueHead(MsgQueue *queue) noexcept {
    CallerHolds();
    return queue != nullptr ? UnlinkHead(queue) : nullptr;
}

MsgNode *RemoveMsgFromQueue(MsgQueue *queue, void *message) noexcept {
    CallerHolds();
    return queue != nullptr ? UnlinkFirst(queue, message) : nullptr;
}

MsgNode *FindNextMsgOnQueue(MsgQueue *queue, void *message) noexcept {
    CallerHolds();
    return queue != nullptr ? NextAfter(queue, message) : nullptr;
}

}  // extern "C"
