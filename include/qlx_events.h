/*
 * Process-wide event aggregation map: repeats of the same (key, nexus) are
 * counted, and entries that occurred more than once are read back by index.
 * Diagnostics go to standard output.
 */
#ifndef QLX_EVENTS_H
#define QLX_EVENTS_H

#include "qlx_queue.h"

typedef struct Event {
    char nexus[64];
    char desc[1024];
    uint32_t counter;
    int32_t severity;
    int32_t trapID;
} Event;

QLX_EXTERN_C_BEGIN

/* Exported for callers; the library never reads or writes it. */
extern QLX_API uint32_t eventsaggregate;

QLX_API int32_t InsertEventinQueue(int32_t key, const char *nexus, const char *severity,
                                   const char *desc, int32_t trap_id);
QLX_API int32_t readQEventMaps(int32_t *key, uint32_t *counter, char *desc, int32_t *trap_id,
                               uint32_t index);
QLX_API int32_t getNumberofEvents(void);
QLX_API int32_t freeEventMaps(void);

QLX_EXTERN_C_END

#ifdef __cplusplus
#include <map>
/* The map itself, visible to C++ callers only. A null record pointer marks
 * an entry whose record a read has released. */
extern QLX_API std::multimap<int32_t, Event *> events;
#endif

#endif /* QLX_EVENTS_H */
