/* Installed-use check in C: string handles, the queue and a property set. */
#include <stdio.h>
#include <string.h>

#include <qlx_paths.h>
#include <qlx_sm_queue.h>
#include <varnex.h>

int main(void) {
    sm_string s = sm_create();
    sm_sprintf(s, "%s-%d", "queue", 7);
    MsgQueue *q = NULL;
    int item = 1;
    void *got = NULL;
    if (QueueInit(&q) != 0 || QueuePut(q, &item) != 0 || QueueGet(q, &got) != 0 || got != &item) return 1;
    QueueDestroy(q);
    uint32_t set = SMSDOConfigAlloc();
    uint32_t value = 42, out = 0;
    if (SMSDOConfigAddData(set, 5, 8, &value, sizeof value, 1) != 0) return 2;
    if (GetPropertyU32(set, 5, &out) != 0 || out != 42) return 3;
    SMSDOConfigFree(set);
    /* The installed library and its paths header name the real paths. */
    if (strcmp(QLX_REGISTRATION_FILE, "/etc/cim/zelvane/tarnsvc//tuvreg.cfg") != 0) return 4;
    printf("C consumer: %s, module 0 is %s\n", sm_strstr(s, ""), GetModuleName(0));
    sm_destroy(s);
    return 0;
}
