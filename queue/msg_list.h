// The doubly linked list behind a MsgQueue, as inline helpers that the
// queue operations share with the exported list primitives (so the hot
// paths make no call through the dynamic symbol table).
//
// REQUIRES: the caller holds the queue's mutex. None of these touches count
// or the event, and none allocates or frees a node.
#ifndef QLX_QUEUE_MSG_LIST_H
#define QLX_QUEUE_MSG_LIST_H

#include "qlx_queue.h"

namespace qlx::queue {

// Appends a node whose message is already set; its links are overwritten.
inline void LinkAtTail(MsgQueue *q, MsgNode *node) {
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
inline MsgNode *UnlinkHead(MsgQueue *q) {
    MsgNode *node = q->head;
    if (node == nullptr) return nullptr;
    if (node == q->tail) q->tail = nullptr;
    q->head = node->next;
    if (q->head != nullptr) q->head->previous = nullptr;
    return node;
}

// The first node from the head that holds `message`, or null.
inline MsgNode *FindFirst(const MsgQueue *q, const void *message) {
    MsgNode *node = q->head;
    while (node != nullptr && node->message != message) node = node->next;
    return node;
}

// Unlinks the first node that holds `message` and clears its links; null
// when there is none. A null message is never looked for.
inline MsgNode *UnlinkFirst(MsgQueue *q, const void *message) {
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
inline MsgNode *NextAfter(const MsgQueue *q, const void *message) {
    if (message == nullptr) return q->head;
    MsgNode *node = FindFirst(q, message);
    return node != nullptr ? node->next : nullptr;
}

}  // namespace qlx::queue

#endif  // QLX_QUEUE_MSG_LIST_H
