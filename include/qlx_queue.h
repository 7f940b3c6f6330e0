/*
 * Thread-safe FIFO message queue of opaque message pointers. The queue owns
 * its nodes, never the messages.
 */
#ifndef QLX_QUEUE_H
#define QLX_QUEUE_H

#include "qlx_types.h"

/* A node of the queue's doubly linked list; the queue owns it. */
typedef struct MsgNode {
    void *message;            /* the caller's pointer, never freed by the queue */
    struct MsgNode *next;     /* towards the tail; null at the tail */
    struct MsgNode *previous; /* towards the head; null at the head */
} MsgNode;

/* A queue (from QueueInit); its list and count are guarded by its mutex. */
typedef struct MsgQueue {
    uint32_t count; /* the number of nodes */
    uint32_t mutex; /* support-library mutex handle */
    uint32_t event; /* support-library event handle, signalled while count > 0 */
    MsgNode *head;  /* the oldest node, taken first; null when empty */
    MsgNode *tail;  /* the newest node; null when empty */
} MsgQueue;

QLX_EXTERN_C_BEGIN

/* Guards the event map; created by its first insert, destroyed by QueueDestroy.
 * The word is read without a lock: the library accesses it atomically. */
extern QLX_API uint32_t QEventMutex;

/* Every lock and wait of a queue is made without a time limit. A lock or
 * wait that the support library refuses (a stale or destroyed handle) makes
 * the operation return that code and change nothing: no crash, no endless
 * block. */

/* Creates a queue and stores its handle in *queue: QLX_SUCCESS. QLX_NO_MEMORY
 * when the record cannot be allocated or its mutex or event cannot be
 * created: what was made is released again and *queue is not touched, since
 * such a queue could only fail later, in every call. QLX_FAILURE for a null
 * pointer, and when QEventMutex or the log's objects the queue writes through
 * are a program's (qlx_sm_queue.h). The two failures of QLX_NO_MEMORY are
 * logged at level 0 under module type 0:
 * "QueueInit: exit, failed to allocate the queue, rc is 272" and
 * "QueueInit: exit, failed to create the queue's mutex or event, rc is 272". */
QLX_API int32_t QueueInit(MsgQueue **queue) QLX_NOTHROW;
/* Appends the message at the tail and wakes a taker (the event is set
 * whenever the queue's own record says it is not, also after a node that a
 * caller linked in with the list primitives): QLX_SUCCESS;
 * QLX_NULL_QUEUE for a null queue; the support library's code when the mutex
 * cannot be taken; QLX_NO_MEMORY when no node can be allocated (the node is
 * allocated before the mutex is taken, so the queue, its count and its event
 * are untouched and nothing stays locked; a level-0 line says so). */
QLX_API int32_t QueuePut(MsgQueue *queue, void *message) QLX_NOTHROW;
/* Takes the head message into *message, blocking while the queue is empty:
 * QLX_SUCCESS with the message stored; QLX_NULL_QUEUE for a null queue;
 * QLX_FAILURE for a null word pointer; the support library's code for a
 * refused wait or lock (the word is untouched). Blocks while the queue is
 * empty. One signal of the event may let several takers through: a taker that
 * then finds the queue empty waits again, so QLX_SUCCESS always comes with a
 * message. */
QLX_API int32_t QueueGet(MsgQueue *queue, void **message) QLX_NOTHROW;
/* Takes the message *message wherever it stands (take by identity): waits as
 * QueueGet does (also waiting again when the queue is found empty), then
 * takes the first node holding *message. The word keeps the message when it
 * was taken and becomes null when it was not found (a null word never finds
 * anything). QLX_SUCCESS; QLX_NULL_QUEUE for a null queue; QLX_FAILURE for a
 * null word pointer; the support library's code for a refused wait or lock
 * (the word is untouched). Logs while holding the queue's mutex. */
QLX_API int32_t QueueRemove(MsgQueue *queue, void **message) QLX_NOTHROW;
/* Peeks without taking: the word receives the message after the first node
 * holding it (the head message for a null word), or null at the end or when
 * it is not queued. QLX_SUCCESS; QLX_NULL_QUEUE for a null queue; QLX_FAILURE
 * for a null word pointer; the support library's code for a refused lock (the
 * word is untouched). */
QLX_API int32_t QueueViewElement(MsgQueue *queue, void **message) QLX_NOTHROW;
/* Counts the messages in the queue; 0 for a null queue or a refused lock. */
QLX_API uint32_t QueueCount(MsgQueue *queue) QLX_NOTHROW;
/* Frees every node (never the messages) and resets the event; with release 0
 * it returns with the queue's mutex still held. QLX_SUCCESS; QLX_NULL_QUEUE
 * for a null queue; the support library's code for a refused lock (nothing
 * freed, nothing held). */
QLX_API int32_t QueueClear(MsgQueue *queue, int32_t release) QLX_NOTHROW;
/* Frees every node and the record, destroys the queue's event and mutex,
 * and, when QEventMutex is not 0, destroys it too, writes "QEventMutex is
 * destroyed..." to standard output and sets it to 0. No other thread may
 * use the queue, nor the event map, meanwhile. The nodes are freed even if
 * the queue's lock is refused. A null queue does nothing. */
QLX_API void QueueDestroy(MsgQueue *queue) QLX_NOTHROW;

/* List primitives: the caller holds the queue's mutex. They never touch count
 * or the event. A null queue gives QLX_FAILURE or null. Unlinked nodes belong
 * to the caller, who frees them with SMFreeMem. */

/* Appends a new node for the message behind the tail: QLX_SUCCESS;
 * QLX_FAILURE without memory. */
QLX_API int32_t InsertMsgAtQueueTail(MsgQueue *queue, void *message) QLX_NOTHROW;
/* Unlinks the head node and hands it out; null when the queue is empty. */
QLX_API MsgNode *RemoveMsgFromQueueHead(MsgQueue *queue) QLX_NOTHROW;
/* Unlinks the first node from the head holding the message and hands it
 * out; null when there is none. */
QLX_API MsgNode *RemoveMsgFromQueue(MsgQueue *queue, void *message) QLX_NOTHROW;
/* Finds the node after the first one holding the message (the head node for a
 * null message); null when the message is last or not queued. */
QLX_API MsgNode *FindNextMsgOnQueue(MsgQueue *queue, void *message) QLX_NOTHROW;

QLX_EXTERN_C_END

#endif /* QLX_QUEUE_H */
