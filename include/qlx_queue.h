/*
 * Thread-safe FIFO message queue of opaque message pointers. The queue owns
 * its nodes, never the messages.
 */
#ifndef QLX_QUEUE_H
#define QLX_QUEUE_H

#include "qlx_types.h"

typedef struct MsgNode {
    void *message;
    struct MsgNode *next;
    struct MsgNode *previous;
} MsgNode;

typedef struct MsgQueue {
    uint32_t count;
    uint32_t mutex; /* support-library mutex handle */
    uint32_t event; /* support-library event handle, signalled while count > 0 */
    MsgNode *head;
    MsgNode *tail;
} MsgQueue;

QLX_EXTERN_C_BEGIN

/* Guards the event map; created by its first insert, destroyed by QueueDestroy. */
extern QLX_API uint32_t QEventMutex;

QLX_API int32_t QueueInit(MsgQueue **queue);
QLX_API void QueueDestroy(MsgQueue *queue);
QLX_API int32_t QueuePut(MsgQueue *queue, void *message);
QLX_API int32_t QueueGet(MsgQueue *queue, void **message);
QLX_API int32_t QueueRemove(MsgQueue *queue, void **message);
QLX_API int32_t QueueViewElement(MsgQueue *queue, void **message);
QLX_API int32_t QueueClear(MsgQueue *queue, int32_t release);
QLX_API uint32_t QueueCount(MsgQueue *queue);

/* List primitives: the caller holds the queue's mutex. */
QLX_API int32_t InsertMsgAtQueueTail(MsgQueue *queue, void *message);
QLX_API MsgNode *RemoveMsgFromQueueHead(MsgQueue *queue);
QLX_API MsgNode *RemoveMsgFromQueue(MsgQueue *queue, void *message);
QLX_API MsgNode *FindNextMsgOnQueue(MsgQueue *queue, void *message);

QLX_EXTERN_C_END

#endif /* QLX_QUEUE_H */
