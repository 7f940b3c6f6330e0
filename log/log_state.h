// Access to the log's exported globals. Prints test the log state and the
// level without the lock, while DebugToggle, SetDebugMask and DebugInit
// change them from other threads; every access therefore goes through these
// relaxed atomic loads and stores, which compile to plain moves but keep the
// unlocked checks free of data races.
#ifndef QLX_LOG_LOG_STATE_H
#define QLX_LOG_LOG_STATE_H

#include <cstdint>
#include <cstdio>

#include "qlx_log.h"
#include "util/exported_objects.h"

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

}  // namespace qlx::log

#endif  // QLX_LOG_LOG_STATE_H
