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

/* A program must not define objects named events, QEventMutex or
 * eventsaggregate (qlx_sm_queue.h): the event map then refuses to work. */

/* Exported for callers; the library never reads or writes it. */
extern QLX_API uint32_t eventsaggregate;

/* Counts the event into the live entries of the key whose nexus equals its
 * own, or stores it as a new entry behind the key's others. QLX_SUCCESS
 * stored; QLX_EVENT_COUNTED counted; QLX_FAILURE when no record, or no map
 * entry, can be allocated (the map is unchanged, the record released); the
 * support library's code when QEventMutex cannot be taken within 5000 ms. Two
 * events are the same only when their key and their whole nexus texts are:
 * the record shows the first 63 characters of the nexus, and the library
 * keeps a longer nexus whole beside the record (until a read releases it), so
 * events whose nexus texts differ only after the 63rd character stay apart,
 * each with its own description, trap number and counter. Descriptions keep
 * their first 1023 characters. severity is 4 for the text "4" and 0 for any
 * other. An entry whose record a read released is never counted into: the
 * same event is stored anew behind it. Null texts are taken as empty. The
 * first inserts of the process (and the first after a QueueDestroy) make one
 * mutex between them, however many threads arrive at once. A QueueDestroy of
 * any queue while inserts or reads run does not make them fail: one whose
 * QEventMutex was destroyed while it waited starts its lock again on the
 * current word (making a new mutex, with its line, when the word is 0), and
 * one that held it finishes its work; the release of a destroyed handle is
 * not printed as a failure. The map's consistency does not rest on
 * QEventMutex: every operation of the library works on the map under an
 * internal lock of its own, taken after QEventMutex and released before it,
 * with nothing else locked while it is held, so at most one thread is ever
 * inside the map. QLX_FAILURE, with nothing done but the two printed lines,
 * when events or QEventMutex is a program's object (qlx_sm_queue.h);
 * readQEventMaps, getNumberofEvents and freeEventMaps then give QLX_FAILURE
 * too, printing nothing. */
QLX_API int32_t InsertEventinQueue(int32_t key, const char *nexus, const char *severity, const char *desc,
                                   int32_t trap_id) QLX_NOTHROW;
/* Reads one entry of the map: selects position n - index (index 0 selects
 * position 0), hands the entry out when its counter is above 1 and releases
 * its record. QLX_SUCCESS; QLX_FAILURE when the map is empty or index > n;
 * the support library's code when QEventMutex cannot be taken within 5000 ms
 * (nothing written: a refused lock does not look like a read). An entry
 * already released gives QLX_SUCCESS, writes nothing and prints only the size
 * and position lines. A null output pointer is skipped. While QEventMutex is
 * 0 (before the first insert, or after a QueueDestroy) the read does not lock
 * the handle 0 and does not answer as on an empty map: it works on the map as
 * it is, under the library's internal lock, so entries left from before a
 * QueueDestroy are handed out and released as usual and no record is lost to
 * a drain that stops at the first QLX_FAILURE. On an empty map that is
 * QLX_FAILURE, as with a mutex. A read never makes the mutex. The read
 * remembers the entry it selected, so the next index in either drain order
 * (n, n - 1, ... or 0, 1, 2, ...) is one step away, and any index is reached
 * by the shortest of the walks from that entry, from the first entry and from
 * the end. The library's own inserts keep that memory right. A change a C++
 * caller makes to `events` itself is detected, and the read walks again, when
 * it changed the number of entries or removed every entry of the remembered
 * entry's key. Not detected is a change that keeps the number of entries and
 * leaves an entry of that key: removing the remembered entry while others of
 * its key stay, or removing an entry on one side of it and adding one on the
 * other. A caller must not make such a change between two reads (the next
 * read could select a neighbour of the right entry, or step from an entry
 * that is gone); freeEventMaps makes the read walk from the ends again. */
QLX_API int32_t readQEventMaps(int32_t *key, uint32_t *counter, char *desc, int32_t *trap_id,
                               uint32_t index) QLX_NOTHROW;
/* Counts the entries of the map, released ones included: the size of the map
 * itself, read under the library's internal lock (never QEventMutex, so it
 * does not wait for a holder of QEventMutex), so it always agrees with the
 * "sizeof the map" that readQEventMaps prints, also after a C++ caller
 * changed `events` itself. The value may be out of date at once. */
QLX_API int32_t getNumberofEvents(void) QLX_NOTHROW;
/* Drops every entry; records not yet read are not released. Takes the
 * library's internal lock (not QEventMutex); must not overlap an operation
 * of a caller that works on `events` itself. The entries' nodes are kept
 * for new entries (at most as many as the largest map so far), so that
 * freeing a big map neither hands the allocator the work for all its nodes
 * at once, which stalled the next insert for tens of milliseconds, nor
 * takes that long itself. */
QLX_API int32_t freeEventMaps(void) QLX_NOTHROW;

QLX_EXTERN_C_END

#ifdef __cplusplus
#include <map>
/* The map itself, visible to C++ callers only. A null record pointer marks
 * an entry whose record a read has released. A caller that changes it
 * itself holds QEventMutex meanwhile, which keeps the library's inserts and
 * reads out (not getNumberofEvents and freeEventMaps, and not across a
 * QueueDestroy, which destroys that mutex). Records a caller adds are
 * released by the read like the library's own. */
extern QLX_API std::multimap<int32_t, Event *> events;
#endif

#endif /* QLX_EVENTS_H */
