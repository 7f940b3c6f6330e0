/* A complete program over the message queue: the log switched on, a
 * producer thread that puts messages, the main thread that takes them, a
 * walk over what is left and a take by identity, then the shutdown in the
 * reverse order of the start-up. Build: cc queue_example.c $(pkg-config
 * --cflags --libs qlx_sm_queue) -pthread. Run with an existing directory
 * for the log. */
#include <pthread.h>
#include <stdio.h>

#include <qlx_sm_queue.h>

enum { kMessages = 5 };

/* The messages are the caller's: the queue stores their addresses and never
 * frees them, so they must outlive their time in the queue. */
static int work[kMessages];

static void *Produce(void *arg) {
    MsgQueue *queue = arg;
    for (int i = 0; i < kMessages; ++i) {
        work[i] = i * 10;
        if (QueuePut(queue, &work[i]) != QLX_SUCCESS) return NULL;
    }
    return NULL;
}

int main(int argc, char **argv) {
    /* Start-up: prepare the log, then switch it on. */
    DebugInit(argc > 1 ? argv[1] : "");
    DebugToggle();
    if (GetDebugState() != 1) fprintf(stderr, "the log is off; the queue works all the same\n");

    MsgQueue *queue = NULL;
    if (QueueInit(&queue) != QLX_SUCCESS) {
        DebugExit();
        return 1;
    }

    pthread_t producer;
    if (pthread_create(&producer, NULL, Produce, queue) != 0) {
        QueueDestroy(queue);
        DebugExit();
        return 1;
    }
    /* Takes three messages, in the order they were put; each QueueGet
     * blocks until the producer has put one. */
    for (int i = 0; i < 3; ++i) {
        void *message = NULL;
        if (QueueGet(queue, &message) != QLX_SUCCESS) break;
        printf("took %d\n", *(int *)message);
        DebugPrint2(QLX_MODULE_TEK, QLX_LEVEL_INFO, "took %d", *(int *)message);
    }
    pthread_join(producer, NULL);

    /* A walk from the head: each answer is handed back in, null ends it. */
    void *at = NULL;
    while (QueueViewElement(queue, &at) == QLX_SUCCESS && at != NULL) printf("queued %d\n", *(int *)at);

    /* Takes one given message wherever it stands. */
    void *wanted = &work[kMessages - 1];
    if (QueueRemove(queue, &wanted) == QLX_SUCCESS && wanted != NULL) printf("removed %d\n", *(int *)wanted);
    printf("left %u\n", QueueCount(queue));

    /* Shutdown: the queue frees its nodes (not the messages), then the log
     * is closed. */
    QueueDestroy(queue);
    DebugExit();
    return 0;
}
