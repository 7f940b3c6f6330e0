/* A C11 client of the umbrella header and the paths header: it must compile
 * as C and link. */
#include <stdio.h>
#include <string.h>

#include "qlx_paths.h"
#include "qlx_sm_queue.h"

int main(void) {
    sm_string s = sm_create();
    sm_strcat(s, "  hello  ");
    StripLeadingTrailingSpaces2(s);
    if (sm_strlen(s) != 5) return 1;
    if (strcmp(GetModuleName(0), "QUEUE") != 0) return 2;
    if (GetDebugState() != 0) return 3;
    /* The inline level test compiles as C; with the log off it passes nothing. */
    QLX_DEBUG_PRINT2(0, 0, "never written %d", 1);
    if (QlxDebugPrint2Passes(0, 0)) return 8;
    if (sm_strlen(&DebugPath) != 0) return 4;
    MsgQueue *q = NULL;
    if (QueueInit(&q) != 0 || QueueCount(q) != 0) return 5;
    int value = 42;
    void *msg = NULL;
    if (QueuePut(q, &value) != 0 || QueueGet(q, &msg) != 0 || msg != &value) return 6;
    QueueDestroy(q);
    char buf[16];
    uint32_t size = sizeof buf;
    if (GetLoggingPath(buf, &size) != 0 || strcmp(buf, "/var/log") != 0 || size != 9) return 7;
    if (strcmp(QLX_LOGGING_DIR, buf) != 0) return 8;
    sm_destroy(s);
    puts("c client ok");
    return 0;
}
