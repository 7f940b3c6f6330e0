// The process-wide event aggregation map and its globals.
//
// QEventMutex guards the map. It is made by the first insert and destroyed
// by every QueueDestroy, so its word changes while the library runs; the
// word is exported and read without a lock, hence the __atomic accesses. A
// small internal guard serialises its check-and-create and its destroy, so
// that racing first inserts all end up on one mutex. While the word is 0 no
// insert can be inside the map (it would need a mutex first), and a read
// that finds it 0 uses the internal guard in its place.
//
// An entry whose record a read has released keeps its place with a null
// record pointer; nothing looks behind a null pointer again.
//
// getNumberofEvents takes no lock, so it reads a mirror of the entry count
// that every change of the map republishes, never the container itself.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>

#include "qlx_events.h"
#include "qlx_queue.h"
#include "queue/event_mutex.h"
#include "varnex.h"

QLX_API std::multimap<int32_t, Event *> events;

extern "C" {
QLX_API uint32_t QEventMutex = 0;
QLX_API uint32_t eventsaggregate = 0;
}

namespace {

// The map's mutex is the library's only lock with a time limit.
constexpr int32_t kLockTimeoutMs = 5000;
constexpr char kSeverityCritical[] = "4";
constexpr int32_t kSeverityCriticalValue = 4;
constexpr int32_t kSeverityOther = 0;

std::mutex g_word_guard;                // around QEventMutex's create and destroy
std::atomic<int32_t> g_entry_count{0};  // mirror of events.size()

uint32_t LoadEventMutex() {
    return __atomic_load_n(&QEventMutex, __ATOMIC_ACQUIRE);
}
void StoreEventMutex(uint32_t m) {
    __atomic_store_n(&QEventMutex, m, __ATOMIC_RELEASE);
}

// REQUIRES: the map's mutex (or, while there is none, the word guard).
void PublishCount() {
    g_entry_count.store(static_cast<int32_t>(events.size()), std::memory_order_relaxed);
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
    std::lock_guard<std::mutex> guard(g_word_guard);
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

// Counts the record into the live entries of its key whose nexus equals its
// own (the stored, possibly shortened, form), or stores it as a new entry
// behind them. 0 stored; 1 counted (the record is released); -1 when the
// map cannot grow (the record is released, the map unchanged).
// REQUIRES: the map's mutex.
int32_t InsertLocked(int32_t key, Event *record) {
    auto range = events.equal_range(key);
    bool counted = false;
    for (auto it = range.first; it != range.second; ++it) {
        Event *stored = it->second;
        if (stored != nullptr && std::strcmp(stored->nexus, record->nexus) == 0) {
            ++stored->counter;
            counted = true;
        }
    }
    if (counted) {
        SMFreeMem(record);
        return QLX_EVENT_COUNTED;
    }
    try {
        events.emplace_hint(range.second, key, record);
    } catch (...) {
        SMFreeMem(record);
        return QLX_FAILURE;
    }
    PublishCount();
    return QLX_SUCCESS;
}

struct ReadOutputs {
    int32_t *key;
    uint32_t *counter;
    char *desc;
    int32_t *trap_id;
};

// Steps 2 to 8 of a read: selects the entry for the index, prints it,
// hands it out when it occurred more than once and releases its record.
// REQUIRES: the map's mutex (or, while there is none, the word guard).
int32_t ReadLocked(const ReadOutputs &out, uint32_t index) {
    const size_t n = events.size();
    std::printf("readQEventMaps: sizeof the map is %d\n", static_cast<int>(n));
    if (n == 0 || index > n) return QLX_FAILURE;
    std::printf("readQEventMaps:itr is %d\n", static_cast<int>(n - index));
    const size_t position = index == 0 ? 0 : n - index;
    // Walk from whichever end is nearer.
    auto it = position <= n / 2 ? std::next(events.begin(), static_cast<std::ptrdiff_t>(position))
                                : std::prev(events.end(), static_cast<std::ptrdiff_t>(n - position));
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
    SMFreeMem(record);
    it->second = nullptr;
    return QLX_SUCCESS;
}

}  // namespace

namespace qlx::queue {

void DestroyEventMutex() {
    try {
        std::lock_guard<std::mutex> guard(g_word_guard);
        uint32_t m = LoadEventMutex();
        if (m == 0) return;
        SMMutexDestroy(m);
        std::printf("QEventMutex is destroyed...\n");
        StoreEventMutex(0);
    } catch (...) {
        // std::mutex refused to lock: leave the word as it is.
    }
}

}  // namespace qlx::queue

extern "C" {

QLX_API int32_t InsertEventinQueue(int32_t key, const char *nexus, const char *severity, const char *desc,
                                   int32_t trap_id) {
    nexus = OrEmpty(nexus);
    severity = OrEmpty(severity);
    desc = OrEmpty(desc);
    std::printf("InsertEventinQueue - entry: %d\tnexus:%s\tseverity:%s\tdesc:%s\ttrapID:%d\n", key, nexus,
                severity, desc, trap_id);
    int32_t result = QLX_FAILURE;
    try {
        const uint32_t lock = EnsureEventMutex();
        auto *record = static_cast<Event *>(SMAllocMem(sizeof(Event)));
        if (record != nullptr) {
            record->counter = 1;
            record->severity =
                std::strcmp(severity, kSeverityCritical) == 0 ? kSeverityCriticalValue : kSeverityOther;
            record->trapID = trap_id;
            StoreText(record->nexus, nexus);
            StoreText(record->desc, desc);
            const int32_t rc = SMMutexLock(lock, kLockTimeoutMs);
            if (rc != SM_STATUS_SUCCESS) {
                result = rc;
                std::printf("InsertEventinQueue() - SMMutexLock() failed\n");
                SMFreeMem(record);
            } else {
                result = InsertLocked(key, record);
                if (SMMutexUnLock(lock) != SM_STATUS_SUCCESS) {
                    std::printf("InsertEventinQueue - SMMutexUnLock() failed\n");
                }
            }
        }
    } catch (...) {
        // Only the word guard can throw, before any record exists.
        result = QLX_FAILURE;
    }
    std::printf("InsertEventinQueue - exiting with ret:%d\n", result);
    return result;
}

QLX_API int32_t readQEventMaps(int32_t *key, uint32_t *counter, char *desc, int32_t *trap_id,
                               uint32_t index) {
    const ReadOutputs out{key, counter, desc, trap_id};
    uint32_t lock = LoadEventMutex();
    if (lock == 0) {
        try {
            std::lock_guard<std::mutex> guard(g_word_guard);
            lock = LoadEventMutex();
            if (lock == 0) return ReadLocked(out, index);
        } catch (...) {
            return QLX_FAILURE;
        }
    }
    const int32_t rc = SMMutexLock(lock, kLockTimeoutMs);
    if (rc != SM_STATUS_SUCCESS) {
        std::printf("readQEventMaps - SMMutexLock(QEventMutex) failed\n");
        return rc;
    }
    const int32_t result = ReadLocked(out, index);
    if (SMMutexUnLock(lock) != SM_STATUS_SUCCESS) std::printf("readQEventMaps:SMMutexUnLock() failed\n");
    return result;
}

QLX_API int32_t getNumberofEvents(void) {
    const int32_t n = g_entry_count.load(std::memory_order_relaxed);
    std::printf("getNumberofEvents: sizeof the map is %d\n", n);
    return n;
}

QLX_API int32_t freeEventMaps(void) {
    events.clear();
    PublishCount();
    return QLX_SUCCESS;
}

}  // extern "C"
