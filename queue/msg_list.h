// The doubly linked list behind a MsgQueue, as inline helpers that the
// queue operations share with the exported list primitives (so the hot
// paths make no call through the dynamic symbol table).
//
// REQUIRES: the caller holds the queue's mutex (kQueueMutex). None of these
// touches count or the event, and none allocates or frees a node.
#ifndef QLX_QUEUE_MSG_LIST_H
#define QLX_QUEUE_MSG_LIST_H

#include "qlx_queue.h"
#include "util/sm_mutex_lock.h"

namespace qlx::queue {

// Stands for the mutex of the queue at hand: the analysis cannot tell one
// queue's mutex from another's, but it checks that a queue's list, count
// and event are touched only with a queue's mutex held.
inline util::SmMutexCapability kQueueMutex;

// SMMutexLock without a time limit on the queue's mutex: 0 when it is held.
// The two are where the handle becomes the capability, so their own bodies
// are not analysed.
inline int32_t LockQueue(const MsgQueue *q)
    QLX_TRY_ACQUIRE(SM_STATUS_SUCCESS, kQueueMutex) QLX_NO_THREAD_SAFETY_ANALYSIS {
    return SMMutexLock(q->mutex, SM_INFINITE);
}
inline void UnlockQueue(const MsgQueue *q) QLX_RELEASE(kQueueMutex) QLX_NO_THREAD_SAFETY_ANALYSIS {
    SMMutexUnLock(q->mutex);
}

// Appends a node whose message is already set; its links are overwritten.
inline void LinkAtTail(MsgQueue *q, MsgNode *node) QLX_REQUIRES(kQueueMutex) {
    node->next = nullptr;
    node->previous = nullptr;
    if (q->head != nullptr) {
        node->previous = q->tail;
        q->tail->next = node;
        q->tail = node;
    } else {
        q->head = node;
        q->tail = node;
    }
}

// Unlinks the head node and hands it out with its own links left as they
// were; null when the list is empty.
inline MsgNode *UnlinkHead(MsgQueue *q) QLX_REQUIRES(kQueueMutex) {
    MsgNode *node = q->head;
    if (node == nullptr) return nullptr;
    if (node == q->tail) q->tail = nullptr;
    q->head = node->next;
    if (q->head != nullptr) q->head->previous = nullptr;
    return node;
}

// The first node from the head that holds `message`, or null.
inline MsgNode *FindFirst(const MsgQueue *q, const void *message) QLX_REQUIRES(kQueueMutex) {
    MsgNode *node = q->head;
    while (node != nullptr && node->message != message) node = node->next;
    return node;
}

// Unlinks the first node that holds `message` and clears its links; null
// when there is none. A null message is never looked for.
inline MsgNode *UnlinkFirst(MsgQueue *q, const void *message) QLX_REQUIRES(kQueueMutex) {
    if (message == nullptr) return nullptr;
    MsgNode *node = FindFirst(q, message);
    if (node == nullptr) return nullptr;
    if (node->previous != nullptr) {
        node->previous->next = node->next;
        if (node->next != nullptr) {
            node->next->previous = node->previous;
        } else {
            q->tail = node->previous;
        }
    } else {
        UnlinkHead(q);
    }
    node->next = nullptr;
    node->previous = nullptr;
    return node;
}

// The node after the first one that holds `message`; the head for a null
// message; null when the message is last or not queued.
inline MsgNode *NextAfter(const MsgQueue *q, const void *message) QLX_REQUIRES(kQueueMutex) {
    if (message == nullptr) return q->head;
    MsgNode *node = FindFirst(q, message);
    return node != nullptr ? node->next : nullptr;
}

}  // namespace qlx::queue

#endif  // QLX_QUEUE_MSG_LIST_H
