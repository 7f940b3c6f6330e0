/*
 * Process-wide event aggregation map: repeats of the same (key, nexus) are
 * counted, and entries that occurred more than once are read back by index.
 * Diagnostics go to standard output.
 */
#ifndef QLX_EVENTS_H
#define QLX_EVENTS_H

#include "qlx_queue.h"

/* One aggregated event, as the map keeps it under its key. */
typedef struct Event {
    char nexus[64];   /* identifies the event within its key */
    char desc[1024];  /* the description of the first occurrence */
    uint32_t counter; /* occurrences: 1 when stored, 1 more for each repeat */
    int32_t severity; /* 4 when the first occurrence said "4", else 0 */
    int32_t trapID;   /* the trap number of the first occurrence */
} Event;

QLX_EXTERN_C_BEGIN

/* Exported for callers; the library never reads or writes it. */
extern QLX_API uint32_t eventsaggregate;

/* Counts the event into the live entries of the key whose nexus equals its
 * own, or stores it as a new entry behind the key's others. 0 stored; 1
 * counted; -1 when no record, or no map entry, can be allocated (the map is
 * unchanged, the record released); the support library's code when
 * QEventMutex cannot be taken within 5000 ms. The nexus is compared in its
 * stored form (the first 63 characters), so repeats of a longer nexus are
 * counted, not stored again; descriptions keep their first 1023. severity
 * is 4 for the text "4" and 0 for any other. An entry whose record a read
 * released is never counted into: the same event is stored anew behind it.
 * Null texts are taken as empty. The first inserts of the process (and the
 * first after a QueueDestroy) make one mutex between them, however many
 * threads arrive at once. */
QLX_API int32_t InsertEventinQueue(int32_t key, const char *nexus, const char *severity, const char *desc,
                                   int32_t trap_id);
/* Selects position n - index (index 0 selects position 0), hands the entry
 * out when its counter is above 1 and releases its record. 0; -1 when the
 * map is empty or index > n; the support library's code when QEventMutex
 * cannot be taken within 5000 ms (nothing written: a refused lock does not
 * look like a read). An entry already released gives 0, writes nothing and
 * prints only the size and position lines. While QEventMutex is 0 (before
 * the first insert, or after a QueueDestroy) no insert can be inside the
 * map, and the read works under the library's internal guard instead of
 * locking the handle 0: on an empty map that is -1. A null output pointer
 * is skipped. */
QLX_API int32_t readQEventMaps(int32_t *key, uint32_t *counter, char *desc, int32_t *trap_id, uint32_t index);
/* The number of entries, released ones included; no lock. The value is
 * kept beside the map by the library's operations that change it, so the
 * call is free of data races (it may be out of date at once; a change that
 * a C++ caller makes to `events` itself shows after the library's next). */
QLX_API int32_t getNumberofEvents(void);
/* Drops every entry without a lock; records not yet read are not released.
 * Must not overlap InsertEventinQueue or readQEventMaps. */
QLX_API int32_t freeEventMaps(void);

QLX_EXTERN_C_END

#ifdef __cplusplus
#include <map>
/* The map itself, visible to C++ callers only. A null record pointer marks
 * an entry whose record a read has released. */
extern QLX_API std::multimap<int32_t, Event *> events;
#endif

#endif /* QLX_EVENTS_H */
