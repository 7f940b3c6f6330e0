// The process-wide event aggregation map and its globals.
//
// Two locks, with separate jobs:
// - QEventMutex is the support-library mutex that callers know. Inserts and
//   reads take it (5000 ms limit), so a caller that holds it keeps them out
//   of the map. It is made by the first insert and destroyed by every
//   QueueDestroy, so its word changes while the library runs; the word is
//   exported and read without a lock, hence the __atomic accesses, and a
//   small guard (g_word_guard) serialises its check-and-create with its
//   destroy, so that racing first inserts all end up on one mutex.
// - g_map_guard keeps the map itself consistent. A QueueDestroy of any
//   queue can take QEventMutex away from a thread that holds it or waits for
//   it, and the next insert then makes a new one, so QEventMutex alone
//   cannot keep two threads out of the map. Every look at or change of the
//   map, of the long-nexus table and of the read cursor is made under
//   g_map_guard. It is always the innermost lock, held only for the map work
//   (and the read's prints), and nothing is locked while it is held, so it
//   adds no lock order that could deadlock.
//
// A thread whose QEventMutex was destroyed while it waited starts its lock
// again on the current word instead of failing: another queue's destroy is
// no failure of the map.
//
// An entry whose record a read has released keeps its place with a null
// record pointer; nothing looks behind a null pointer again.
//
// freeEventMaps keeps the nodes of the entries it drops for new entries, so
// a map holds as many nodes as its largest size. Handing the nodes of a big
// map (10^6) back stalled the next inserts for tens of milliseconds: glibc
// keeps small freed blocks unmerged on its fast lists and merges them all at
// the next request of a record's size (over 1 KiB); giving them back a few
// at a time only scattered free nodes between the records. Kept nodes leave
// the heap as the map had it, [node][record][node]..., where every freed
// record fits the next one exactly.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qlx_events.h"
#include "qlx_queue.h"
#include "events/event_mutex.h"
#include "util/exported_objects.h"
#include "util/guard.h"
#include "util/status.h"
#include "util/thread_safety.h"
#include "varnex.h"

using EventMap = std::multimap<int32_t, Event *>;
// Constructed only when it is the library's own (util/exported_objects.h).
QLX_DEFINE_EXPORTED_OBJECT(EventMap, events);

extern "C" {
uint32_t QEventMutex = 0;
uint32_t eventsaggregate = 0;
}

namespace {

using EventIterator = EventMap::iterator;

// The map and its mutex are the library's own, not a program's objects of
// the same names (util/exported_objects.h).
bool MapIsOwn() noexcept {
    return qlx::util::OwnsItsObjects(qlx::util::ObjectUser::kEvents);
}

// The map's mutex is the library's only lock with a time limit.
constexpr int32_t kLockTimeoutMs = 5000;
constexpr char kSeverityCritical[] = "4";
constexpr int32_t kSeverityCriticalValue = 4;
constexpr int32_t kSeverityOther = 0;
constexpr size_t kNexusField = sizeof(Event::nexus);
// InsertLocked's results are 1, 0 and -1: this one tells the guard refused.
constexpr int32_t kGuardRefused = -2;

qlx::util::Mutex g_word_guard;  // around QEventMutex's create and destroy
qlx::util::Mutex g_map_guard;   // around the map and everything below

// The map, as the code under g_map_guard reaches it. The map itself is an
// exported object that the analysis cannot annotate; its accesses can.
EventMap &Map() QLX_REQUIRES(g_map_guard) {
    return events;
}

// The whole nexus of every stored record whose nexus did not fit its field:
// two events are the same only when their whole nexus texts are. Keyed by
// record; an entry goes when its record is released, and is replaced when a
// new record gets the address of one released behind the library's back.
using LongNexusMap = std::unordered_map<const Event *, std::string>;
LongNexusMap g_long_nexus QLX_GUARDED_BY(g_map_guard);
// The entries of released records, with their texts' buffers, kept for the
// next long nexus texts as the map's nodes are (see the top of the file):
// a drain of 10^6 records with long texts otherwise freed 2 * 10^6 small
// blocks, and the next insert waited 90-210 ms for malloc to merge them.
// Never more than the most long texts held at once.
std::vector<LongNexusMap::node_type> g_kept_nexus QLX_GUARDED_BY(g_map_guard);

// Where the last read stood, so that reading the next index (either way)
// is one step instead of a walk. Kept right across the library's own
// inserts; a change a C++ caller makes to `events` itself is detected as
// far as g_known_size and the cursor's key allow (see ValidCursor).
struct ReadCursor {
    bool valid = false;
    EventIterator entry;
    size_t position = 0;
    int32_t key = 0;
};
ReadCursor g_cursor QLX_GUARDED_BY(g_map_guard);
size_t g_known_size QLX_GUARDED_BY(g_map_guard) = 0;  // events.size() after the library's last look at it

// The nodes of entries that freeEventMaps dropped, ready for new entries.
// Their keys and record pointers mean nothing and are never looked at.
EventMap g_kept_nodes QLX_GUARDED_BY(g_map_guard);
size_t g_largest_map QLX_GUARDED_BY(g_map_guard) = 0;  // the most entries freeEventMaps ever dropped at once

uint32_t LoadEventMutex() {
    return __atomic_load_n(&QEventMutex, __ATOMIC_ACQUIRE);
}
void StoreEventMutex(uint32_t m) {
    __atomic_store_n(&QEventMutex, m, __ATOMIC_RELEASE);
}

const char *OrEmpty(const char *text) {
    return text != nullptr ? text : "";
}

// Copies at most sizeof(field) - 1 bytes of the text into the zeroed field.
template <size_t N>
void StoreText(char (&field)[N], const char *text) {
    std::memset(field, 0, N);
    std::memcpy(field, text, strnlen(text, N - 1));
}

// The mutex the map is locked with, made on first use. Several threads
// that arrive together make it once and all get the same handle.
uint32_t EnsureEventMutex() {
    uint32_t m = LoadEventMutex();
    if (m != 0) return m;
    qlx::util::MutexLock guard(g_word_guard);
    m = LoadEventMutex();
    if (m != 0) return m;
    m = SMMutexCreate(0);
    if (m != 0) {
        std::printf("QEventMutex is created\n");
    } else {
        std::printf("QEventMutex not created\n");
    }
    StoreEventMutex(m);
    return m;
}

// Takes QEventMutex, starting from the handle `m`; with `make`, a word of 0
// is first given a new mutex, without it the map is used under g_map_guard
// alone. A lock refused because a QueueDestroy destroyed the handle in the
// meantime is made again on the current word, within what is left of the
// one 5000 ms limit. QLX_SUCCESS with *held set (0: no mutex taken), or
// the lock's own code, handed on.
int32_t TakeEventMutex(uint32_t m, bool make, uint32_t *held) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kLockTimeoutMs);
    int32_t timeout_ms = kLockTimeoutMs;
    for (;;) {
        *held = m;
        if (m == 0 && !make) return QLX_SUCCESS;
        const int32_t rc = SMMutexLock(m, timeout_ms);
        // Whatever code the platform gives for a destroyed handle, a changed
        // word tells that a QueueDestroy took the mutex away meanwhile.
        if (rc == SM_STATUS_SUCCESS || LoadEventMutex() == m) return rc;
        m = make ? EnsureEventMutex() : LoadEventMutex();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        timeout_ms = left.count() > 0 ? static_cast<int32_t>(left.count()) : 0;
    }
}

// Releases what TakeEventMutex took. False only for a real failure: a
// handle that a QueueDestroy destroyed meanwhile has nothing left to release.
bool GiveEventMutex(uint32_t held) {
    if (held == 0) return true;
    return SMMutexUnLock(held) == SM_STATUS_SUCCESS || LoadEventMutex() != held;
}

// Whether the cursor may be used: the map has the size the library last
// saw (so a C++ caller neither added nor dropped entries), and the cursor's
// key is still in the map (so a caller did not remove its entry together
// with all others of its key). Both cost no walk. A caller's change that
// keeps the size and leaves an entry of the key is not seen; the header
// tells callers not to make one between two reads.
bool ValidCursor() QLX_REQUIRES(g_map_guard) {
    if (!g_cursor.valid || Map().size() != g_known_size) return false;
    auto first = Map().lower_bound(g_cursor.key);
    return first != Map().end() && first->first == g_cursor.key;
}

// Whether the stored record stands for the event with this whole nexus.
bool SameNexus(const Event *stored, const char *nexus) QLX_REQUIRES(g_map_guard) {
    const size_t length = strnlen(stored->nexus, kNexusField);
    if (length == kNexusField - 1) {
        auto full = g_long_nexus.find(stored);
        if (full != g_long_nexus.end()) return full->second == nexus;
    }
    return length < kNexusField && std::strcmp(stored->nexus, nexus) == 0;
}

// Stores the whole text of a long nexus for the record, in a kept entry
// when there is one. Throws when memory runs out; the record's text may
// then be missing, not wrong.
void RememberLongNexus(const Event *record, const char *nexus) QLX_REQUIRES(g_map_guard) {
    if (g_kept_nexus.empty()) {
        g_long_nexus[record] = nexus;
        return;
    }
    LongNexusMap::node_type entry = std::move(g_kept_nexus.back());
    g_kept_nexus.pop_back();
    entry.key() = record;
    entry.mapped() = nexus;
    auto placed = g_long_nexus.insert(std::move(entry));
    if (placed.inserted) return;
    // An entry of a record released behind the library's back.
    placed.position->second = nexus;
    g_kept_nexus.push_back(std::move(placed.node));  // into the room the pop left
}

// Forgets the long nexus of a record that is released, keeping its entry
// for the next long text (freed only when the kept list cannot grow).
void ForgetLongNexus(const Event *record) QLX_REQUIRES(g_map_guard) {
    LongNexusMap::node_type entry = g_long_nexus.extract(record);
    if (entry.empty()) return;
    qlx::util::NoThrow(false, [&]() QLX_REQUIRES(g_map_guard) {
        g_kept_nexus.push_back(std::move(entry));
        return true;
    });
}

// Counts the event into the live entries of its key whose whole nexus
// equals `nexus`, or stores the record as a new entry behind them. 0 stored;
// 1 counted (the record is released); -1 when the map cannot grow (the
// record is released, the map unchanged).
int32_t InsertLocked(int32_t key, const char *nexus, Event *record) QLX_REQUIRES(g_map_guard) {
    g_map_guard.AssertHeld();
    // Checked before the map grows: an insert of the cursor's key must not
    // hide that a C++ caller removed the cursor's entry with all its key.
    if (!ValidCursor()) g_cursor.valid = false;
    auto range = Map().equal_range(key);
    bool counted = false;
    for (auto it = range.first; it != range.second; ++it) {
        Event *stored = it->second;
        if (stored != nullptr && SameNexus(stored, nexus)) {
            ++stored->counter;
            counted = true;
        }
    }
    if (counted) {
        SMFreeMem(record);
        return QLX_EVENT_COUNTED;
    }
    const bool stored = qlx::util::NoThrow(false, [&]() QLX_REQUIRES(g_map_guard) {
        if (std::strlen(nexus) >= kNexusField) {
            RememberLongNexus(record, nexus);
        } else {
            g_long_nexus.erase(record);
        }
        if (g_kept_nodes.empty()) {
            Map().emplace_hint(range.second, key, record);
        } else {
            auto node = g_kept_nodes.extract(g_kept_nodes.begin());
            node.key() = key;
            node.mapped() = record;
            Map().insert(range.second, std::move(node));
        }
        return true;
    });
    if (!stored) {
        g_long_nexus.erase(record);
        SMFreeMem(record);
        return QLX_FAILURE;
    }
    g_known_size = Map().size();
    // The new entry stands behind every entry of its key: it moves the
    // cursor's position only when its key is smaller.
    if (g_cursor.valid && key < g_cursor.key) ++g_cursor.position;
    return QLX_SUCCESS;
}

// The entry at `position` of a map of n > position entries, reached by the
// shortest of three walks: from the cursor, from the first entry or from
// the end. The cursor is left on it.
EventIterator Select(size_t position, size_t n) QLX_REQUIRES(g_map_guard) {
    const size_t from_begin = position;
    const size_t from_end = n - position;
    EventIterator it;
    bool found = false;
    if (ValidCursor()) {
        const size_t from_cursor =
            position >= g_cursor.position ? position - g_cursor.position : g_cursor.position - position;
        if (from_cursor <= from_begin && from_cursor <= from_end) {
            it = g_cursor.entry;
            std::advance(
                it, static_cast<std::ptrdiff_t>(position) - static_cast<std::ptrdiff_t>(g_cursor.position));
            found = true;
        }
    }
    if (!found) {
        it = from_begin <= from_end ? std::next(Map().begin(), static_cast<std::ptrdiff_t>(from_begin))
                                    : std::prev(Map().end(), static_cast<std::ptrdiff_t>(from_end));
    }
    g_known_size = n;
    g_cursor.valid = true;
    g_cursor.entry = it;
    g_cursor.position = position;
    g_cursor.key = it->first;
    return it;
}

// Drops every entry and all that is kept about them. Their nodes join the
// kept ones without an allocation or a free (the larger tree stays whole,
// the smaller one's nodes are moved into it one by one), as far as the
// kept nodes and the map together never held more than the largest map so
// far: only entries a C++ caller added itself can go beyond, and their
// nodes go back to the heap.
void ClearLocked() QLX_REQUIRES(g_map_guard) {
    if (Map().size() > g_largest_map) g_largest_map = Map().size();
    if (Map().size() > g_kept_nodes.size()) Map().swap(g_kept_nodes);
    while (!Map().empty() && g_kept_nodes.size() < g_largest_map) {
        auto node = Map().extract(Map().begin());
        node.key() = g_kept_nodes.begin()->first;  // in front of the first: no search
        g_kept_nodes.insert(g_kept_nodes.begin(), std::move(node));
    }
    Map().clear();
    while (!g_long_nexus.empty()) ForgetLongNexus(g_long_nexus.begin()->first);
    g_cursor.valid = false;
    g_known_size = 0;
}

// The fallbacks of getNumberofEvents and freeEventMaps when the guard
// refuses: the interface lets both work without a lock (the count may be
// out of date at once; the clear must not overlap a map operation, which is
// the caller's to keep away), so they go on without it.
int32_t SizeUnguarded() QLX_NO_THREAD_SAFETY_ANALYSIS {
    return static_cast<int32_t>(Map().size());
}
void ClearUnguarded() QLX_NO_THREAD_SAFETY_ANALYSIS {
    ClearLocked();
}

struct ReadOutputs {
    int32_t *key;
    uint32_t *counter;
    char *desc;
    int32_t *trap_id;
};

// Steps 2 to 8 of a read: selects the entry for the index, prints it,
// hands it out when it occurred more than once and releases its record.
int32_t ReadLocked(const ReadOutputs &out, uint32_t index) QLX_REQUIRES(g_map_guard) {
    g_map_guard.AssertHeld();
    const size_t n = Map().size();
    std::printf("readQEventMaps: sizeof the map is %d\n", static_cast<int>(n));
    if (n == 0 || index > n) return QLX_FAILURE;
    std::printf("readQEventMaps:itr is %d\n", static_cast<int>(n - index));
    auto it = Select(index == 0 ? 0 : n - index, n);
    Event *record = it->second;
    if (record == nullptr) return QLX_SUCCESS;  // released by an earlier read
    std::printf("readQEventMaps:pos->second->counter: %d\n", static_cast<int>(record->counter));
    std::printf("readQEventMaps:pos->first:%d\n", it->first);
    std::printf("readQEventMaps:pos->second->desc:%s strlen is %d\n", record->desc,
                static_cast<int>(std::strlen(record->desc)));
    std::printf("readQEventMaps:pos->second->trapID:%d", record->trapID);
    if (record->counter > 1) {
        if (out.key != nullptr) *out.key = it->first;
        if (out.counter != nullptr) *out.counter = record->counter;
        if (out.trap_id != nullptr) *out.trap_id = record->trapID;
        if (out.desc != nullptr) std::memcpy(out.desc, record->desc, std::strlen(record->desc) + 1);
    }
    ForgetLongNexus(record);
    SMFreeMem(record);
    it->second = nullptr;
    return QLX_SUCCESS;
}

// Across fork(): a lock of the map that another thread held at the fork
// would stay held in the child for good (every insert would then fail after
// 5000 ms). So the fork takes the guards and QEventMutex in the map's lock
// order (word guard, QEventMutex, map guard), and parent and child each let
// them go. The map's locks never nest with the log's, so the two fork
// handlers may run in either order. A thread that forks while it holds
// QEventMutex makes the fork wait for it where the platform blocks a relock
// (see log_fork.cpp).
uint32_t g_fork_event_mutex QLX_GUARDED_BY(g_word_guard) = 0;

void PrepareFork() QLX_ACQUIRE(g_word_guard, g_map_guard) {
    g_word_guard.Lock();
    g_fork_event_mutex = LoadEventMutex();
    if (g_fork_event_mutex != 0 && SMMutexLock(g_fork_event_mutex, SM_INFINITE) != SM_STATUS_SUCCESS)
        g_fork_event_mutex = 0;
    g_map_guard.Lock();
}

void AfterFork() QLX_RELEASE(g_map_guard, g_word_guard) {
    g_map_guard.Unlock();
    if (g_fork_event_mutex != 0) SMMutexUnLock(g_fork_event_mutex);
    g_word_guard.Unlock();
}

// Registered when the library is loaded, before any of its threads exist.
[[maybe_unused]] const bool g_fork_registered = pthread_atfork(PrepareFork, AfterFork, AfterFork) == 0;

}  // namespace

namespace qlx::events {

// When std::mutex refuses to lock, the word stays as it is.
void DestroyEventMutex() {
    qlx::util::NoThrow(false, [] {
        qlx::util::MutexLock guard(g_word_guard);
        uint32_t m = LoadEventMutex();
        if (m == 0) return true;
        // The word goes first: a locker that the destroy turns away must find
        // it changed, or it could not tell this from a failure of its own.
        StoreEventMutex(0);
        SMMutexDestroy(m);
        std::printf("QEventMutex is destroyed...\n");
        return true;
    });
}

}  // namespace qlx::events

extern "C" {

int32_t InsertEventinQueue(int32_t key, const char *nexus, const char *severity, const char *desc,
                           int32_t trap_id) noexcept {
    nexus = OrEmpty(nexus);
    severity = OrEmpty(severity);
    desc = OrEmpty(desc);
    std::printf("InsertEventinQueue - entry: %d\tnexus:%s\tseverity:%s\tdesc:%s\ttrapID:%d\n", key, nexus,
                severity, desc, trap_id);
    // Only the word guard can throw here, before any record exists.
    const int32_t result = !MapIsOwn() ? QLX_FAILURE : qlx::util::NoThrow(QLX_FAILURE, [&] {
        int32_t outcome = QLX_FAILURE;
        const uint32_t first = EnsureEventMutex();
        auto *record = static_cast<Event *>(SMAllocMem(sizeof(Event)));
        if (record != nullptr) {
            record->counter = 1;
            record->severity =
                std::strcmp(severity, kSeverityCritical) == 0 ? kSeverityCriticalValue : kSeverityOther;
            record->trapID = trap_id;
            StoreText(record->nexus, nexus);
            StoreText(record->desc, desc);
            uint32_t held = 0;
            const int32_t rc = TakeEventMutex(first, true, &held);
            if (rc != QLX_SUCCESS) {
                outcome = rc;
                std::printf("InsertEventinQueue() - SMMutexLock() failed\n");
                SMFreeMem(record);
            } else {
                // Only the guard can throw, before the record is used.
                outcome = qlx::util::NoThrow(kGuardRefused, [&] {
                    qlx::util::MutexLock guard(g_map_guard);
                    return InsertLocked(key, nexus, record);
                });
                if (outcome == kGuardRefused) {
                    SMFreeMem(record);
                    outcome = QLX_FAILURE;
                }
                if (!GiveEventMutex(held)) std::printf("InsertEventinQueue - SMMutexUnLock() failed\n");
            }
        }
        return outcome;
    });
    std::printf("InsertEventinQueue - exiting with ret:%d\n", result);
    return result;
}

int32_t readQEventMaps(int32_t *key, uint32_t *counter, char *desc, int32_t *trap_id,
                       uint32_t index) noexcept {
    if (!MapIsOwn()) return QLX_FAILURE;
    const ReadOutputs out{key, counter, desc, trap_id};
    uint32_t held = 0;
    const int32_t rc = TakeEventMutex(LoadEventMutex(), false, &held);
    if (rc != QLX_SUCCESS) {
        std::printf("readQEventMaps - SMMutexLock(QEventMutex) failed\n");
        return rc;
    }
    // When the guard refuses, nothing is read.
    const int32_t result = qlx::util::NoThrow(QLX_FAILURE, [&] {
        qlx::util::MutexLock guard(g_map_guard);
        return ReadLocked(out, index);
    });
    if (!GiveEventMutex(held)) std::printf("readQEventMaps:SMMutexUnLock() failed\n");
    return result;
}

int32_t getNumberofEvents(void) noexcept {
    if (!MapIsOwn()) return QLX_FAILURE;
    // When the guard refuses, the size is read unlocked.
    int32_t n = qlx::util::NoThrow(-1, [] {
        qlx::util::MutexLock guard(g_map_guard);
        return static_cast<int32_t>(Map().size());
    });
    if (n < 0) n = SizeUnguarded();
    std::printf("getNumberofEvents: sizeof the map is %d\n", n);
    return n;
}

int32_t freeEventMaps(void) noexcept {
    // When the guard refuses, the map is cleared anyway: the call must not
    // overlap a map operation.
    if (!MapIsOwn()) return QLX_FAILURE;
    if (!qlx::util::NoThrow(false, [] {
            qlx::util::MutexLock guard(g_map_guard);
            ClearLocked();
            return true;
        }))
        ClearUnguarded();
    return QLX_SUCCESS;
}

}  // extern "C"
