/* The first call of every family, in a program that may define an object
 * under one of the library's exported names (clashing_object.c): prints
 * each call's result, one "name=result" a line. The log goes into the
 * directory given as the argument. */
#include <stdio.h>

#include "qlx_sm_queue.h"
#include "varnex.h"

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    DebugInit(argv[1]);
    printf("DebugToggle=%d\n", DebugToggle());
    printf("GetDebugState=%d\n", GetDebugState());
    /* A direct print reads the level array only while the log is on, so a
     * program object in the place of mask is never taken for one. */
    DebugPrint2(0, 1, "direct print");
    printf("DirectPrint=0\n");
#ifndef QLX_CLASHING_NAME
    /* Reads DebugFile and mask in the program: its copies of the library's
     * objects (copy relocations), which the library must take as its own. A
     * program that defines one of them itself must not use it so. */
    QLX_DEBUG_PRINT2(0, 1, "inline level test passed");
#endif
    const uint8_t levels[QLX_MODULE_COUNT] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
    SetDebugMask(levels);
    uint8_t *copy = GetDebugMask();
    printf("GetDebugMask=%d\n", copy != NULL ? copy[0] : -1);
    if (copy != NULL) SMFreeMem(copy);

    MsgQueue *queue = NULL;
    const int32_t init = QueueInit(&queue);
    printf("QueueInit=%d\n", init);
    if (init == 0) QueueDestroy(queue);

    printf("InsertEventinQueue=%d\n", InsertEventinQueue(7, "nexus", "4", "desc", 1));
    printf("InsertEventinQueue=%d\n", InsertEventinQueue(7, "nexus", "4", "desc", 1));
    int32_t key = 0, trap = 0;
    uint32_t counter = 0;
    char desc[1024];
    printf("readQEventMaps=%d\n", readQEventMaps(&key, &counter, desc, &trap, 0));
    printf("getNumberofEvents=%d\n", getNumberofEvents());
    printf("freeEventMaps=%d\n", freeEventMaps());

    char dir[256];
    uint32_t size = sizeof dir;
    printf("GetInstallPath=%d\n", GetInstallPath(dir, &size));
    printf("DebugExit=%d\n", DebugExit());
    return 0;
}
