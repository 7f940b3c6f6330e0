// The exported list primitives: thin shells over the inline list helpers.
// A null queue is refused here (the helpers expect a valid one).
#include "queue/msg_list.h"

#include "qlx_queue.h"
#include "varnex.h"

using namespace qlx::queue;

extern "C" {

QLX_API int32_t InsertMsgAtQueueTail(MsgQueue *queue, void *message) {
    if (queue == nullptr) return QLX_FAILURE;
    auto *node = static_cast<MsgNode *>(SMAllocMem(sizeof(MsgNode)));
    if (node == nullptr) return QLX_FAILURE;
    node->message = message;
    LinkAtTail(queue, node);
    return QLX_SUCCESS;
}

QLX_API MsgNode *RemoveMsgFromQueueHead(MsgQueue *queue) {
    return queue != nullptr ? UnlinkHead(queue) : nullptr;
}

QLX_API MsgNode *RemoveMsgFromQueue(MsgQueue *queue, void *message) {
    return queue != nullptr ? UnlinkFirst(queue, message) : nullptr;
}

QLX_API MsgNode *FindNextMsgOnQueue(MsgQueue *queue, void *message) {
    return queue != nullptr ? NextAfter(queue, message) : nullptr;
}

}  // extern "C"
