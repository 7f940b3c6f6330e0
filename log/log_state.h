// The log's state, in one place: the accessors of its exported globals and
// the one structure that holds everything else the log keeps for the
// process, each member with the lock that guards it (or why it needs none).
// The files that own the behaviour (log_writer.cpp, group_commit.cpp, ...)
// keep the code; the data they share with the rest of the process is here.
//
// Prints test the log state and the level without the lock, while
// DebugToggle, SetDebugMask and DebugInit change them from other threads;
// every access to the exported globals therefore goes through the relaxed
// atomic loads and stores below, which compile to plain moves but keep the
// unlocked checks free of data races.
#ifndef QLX_LOG_LOG_STATE_H
#define QLX_LOG_LOG_STATE_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "qlx_log.h"
#include "util/exported_objects.h"
#include "util/fifo_mutex.h"
#include "util/sm_mutex_lock.h"
#include "util/thread_safety.h"

namespace qlx::log {

// Whether the log's globals are the library's own objects, not a program's
// of the same names (util/exported_objects.h): the calls that start, switch,
// end or change the log refuse to work on foreign ones.
inline bool ObjectsAreOwn() noexcept {
    return util::OwnsItsObjects(util::ObjectUser::kLog);
}

inline FILE *LoadFile() {
    return __atomic_load_n(&DebugFile, __ATOMIC_RELAXED);
}
inline void StoreFile(FILE *f) {
    __atomic_store_n(&DebugFile, f, __ATOMIC_RELAXED);
}

// The level array is published with release/acquire so that a reader that
// sees the pointer also sees its initialised levels.
inline DebugMask *LoadMask() {
    return __atomic_load_n(&mask, __ATOMIC_ACQUIRE);
}
inline void StoreMask(DebugMask *m) {
    __atomic_store_n(&mask, m, __ATOMIC_RELEASE);
}
// Publishes `m` only while no level array exists; on failure *expected
// receives the array that another thread published first.
inline bool PublishMask(DebugMask **expected, DebugMask *m) {
    return __atomic_compare_exchange_n(&mask, expected, m, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

inline uint32_t LoadMutex() {
    return __atomic_load_n(&mutex, __ATOMIC_RELAXED);
}
inline void StoreMutex(uint32_t m) {
    __atomic_store_n(&mutex, m, __ATOMIC_RELAXED);
}

inline uint8_t LoadLevel(const DebugMask *m, uint32_t module) {
    return __atomic_load_n(&m->level[module], __ATOMIC_RELAXED);
}
inline void StoreLevel(DebugMask *m, uint32_t module, uint8_t level) {
    __atomic_store_n(&m->level[module], level, __ATOMIC_RELAXED);
}
inline void StoreLevels(DebugMask *m, const uint8_t *levels) {
    for (uint32_t i = 0; i < QLX_MODULE_COUNT; ++i) StoreLevel(m, i, levels[i]);
}

// Stands for the log mutex, the support-library handle in the exported
// global `mutex` (log_lock.h holds it for a scope).
inline util::SmMutexCapability kLogMutex;

// Width of the time field "[MM-DD hh:mm:ss:000] " (log_line.h).
inline constexpr size_t kTimeWidth = 21;
// The catalogue's reader counters (catalogue.cpp): one cache line each.
inline constexpr unsigned kCatalogueSlots = 32;
struct alignas(64) CatalogueSlot {
    std::atomic<long> count{0};
};

// Everything the log keeps for the process besides its exported globals.
// Groups that different threads write at the same moment start a cache
// line of their own: the printers' batch word must not share one with the
// writer's state.
struct LogState {
    // -- start-up (debug_init.cpp) --
    // One DebugInit at a time; the outermost of the log's locks.
    util::Mutex start_up;

    // -- the log path's copies (log_path.cpp) --
    // Guards DebugPath and the list of copies; nothing else is locked under it.
    util::Mutex path_lock;
    const std::string empty_path;  // never changes
    // Atomic: published whole, read without a lock.
    std::atomic<const std::string *> current_path{&empty_path};
    // Every copy ever published, freed at unload.
    std::vector<std::unique_ptr<const std::string>> path_copies QLX_GUARDED_BY(path_lock);

    // -- the shifts (push_log.cpp) --
    // This process's shifts, handed over in turn and held by a ShiftLock;
    // a lock and no data.
    util::FifoMutex shift_mutex;

    // -- the removal of a set-aside backup (backup_discard.cpp) --
    // A step that finds it taken skips its turn.
    util::Mutex discard_lock;
    std::string discard_path QLX_GUARDED_BY(discard_lock);
    // Atomic: every print reads it without the lock.
    std::atomic<bool> discard_pending{false};

    // -- the fork (log_fork.cpp; whether a fork skipped the locks is the
    // forking thread's own, t_fork_skipped there) --
    // The log mutex the fork holds, taken after the start-up lock.
    uint32_t fork_log_mutex QLX_GUARDED_BY(start_up) = 0;
    bool fork_log_mutex_held QLX_GUARDED_BY(start_up) = false;

    // -- the group commit (group_commit.cpp) --
    // Atomic: the printers link their lines in without a lock.
    alignas(64) std::atomic<uintptr_t> batch{0};
    // Atomics written by the writer (rarely: once a turn, and when its
    // batches start or stop holding lines of threads that share a
    // processor) and read by every waiting thread right after it linked its
    // line in, so they share the batch word's cache line, which that thread
    // holds then: the processor the writer runs on (-1: not known), and
    // whether the threads of the last batch shared processors.
    std::atomic<int> writer_cpu{-1};
    std::atomic<bool> crowded{false};

    // -- the catalogue's readers (catalogue.cpp) --
    // Atomics: a reader-writer lock of their own.
    CatalogueSlot catalogue_readers[kCatalogueSlots];
    std::atomic<bool> catalogue_writing{false};
    std::atomic<unsigned> catalogue_next_slot{0};

    // -- the writer, guarded by the log mutex (log_writer.cpp) --
    // The writer's view of the stream's position, and when it was last
    // brought up to date with the stream (see log_writer.cpp).
    alignas(64) long long position QLX_GUARDED_BY(kLogMutex) = 0;
    unsigned lines_since_sync QLX_GUARDED_BY(kLogMutex) = 0;
    int64_t synced_at_ms QLX_GUARDED_BY(kLogMutex) = 0;
    // When bytes of another process were last seen in the file.
    int64_t foreign_at_ms QLX_GUARDED_BY(kLogMutex) = INT64_MIN / 2;
    // The position a rotation that could not move the file waits for.
    long long retry_above QLX_GUARDED_BY(kLogMutex) = 0;
    // The file ends with a fragment: the next line starts with a newline.
    bool fresh_line QLX_GUARDED_BY(kLogMutex) = false;
    // The path the open stream was opened under; empty when not kept.
    std::string open_path QLX_GUARDED_BY(kLogMutex);
    // The time field of the current second (log_line.cpp).
    struct Clock {
        time_t second = 0;
        bool valid = false;
        char text[kTimeWidth] = {};
    } clock QLX_GUARDED_BY(kLogMutex);
    // The thread that holds the log mutex by the library's own lock, for
    // the run-time check of debug builds; written by that thread.
    util::HeldBy log_mutex_holder;
    // The block a batch's lines are copied into, and the one a line
    // without memory of its own is formatted into (untouched, it costs no
    // memory).
    char block[16384] QLX_GUARDED_BY(kLogMutex);
    char unallocated[65536] QLX_GUARDED_BY(kLogMutex);
};

// Defined in log_state.cpp; hidden, so that the library reaches it directly.
extern LogState g_log __attribute__((visibility("hidden")));

}  // namespace qlx::log

#endif  // QLX_LOG_LOG_STATE_H
