// Mutexes: a futex lock word with an owner id, in a generation-checked table.
//
// The lock word is 0 (free), 1 (held) or 2 (held, and a thread may sleep on
// it). An uncontended lock is one compare-and-swap and an unlock one
// exchange, with no system call; a contended locker spins briefly, then
// marks the word 2 and sleeps on it, and only an unlock that finds 2 makes
// the wake-up call.
//
// Only one contended locker at a time spins; the others go to sleep at
// once. Every spinner keeps a copy of the word's line, so each unlock and
// each take of the word has to pull it back from all of them: with eight
// threads on one queue's mutex, seven spinners made the hand-off itself the
// bottleneck (4 producers + 4 consumers, pinned: about 1.4x the messages per
// second with one spinner, and no loss with one producer and one consumer).
// One spinner still catches a word that is given back within the spin, so
// a short critical section is not turned into a sleep and a wake-up.
//
// The owner id serves the non-recursive checks: a relock by the holder and
// an unlock by anyone else are refused at once.
//
// A destroy unpublishes the handle and wakes every sleeper; each locker
// rechecks its handle whenever it wakes and after it got the word, so a
// thread blocked on a destroyed mutex returns SM_STATUS_BAD_HANDLE, and one
// that raced the destroy gives up the word it took instead of holding a
// mutex that is no longer its own.
#include <climits>
#include <cstdint>

#include "futex.h"
#include "guard.h"
#include "handle_table.h"
#include "varnex.h"

namespace varnex {
namespace {

enum : uint32_t { kFree = 0, kHeld = 1, kContended = 2 };

struct MutexObject {
    std::atomic<uint32_t> word{kFree};
    std::atomic<uint32_t> owner{0};     // kernel thread id of the holder, 0 when free
    std::atomic<uint32_t> spinning{0};  // 1 while a contended locker spins on the word
};

HandleTable<MutexObject> g_mutexes(HandleKind::Mutex);

[[maybe_unused]] const bool g_fork_registered = HoldAcrossForks(g_mutexes);

// Gives the word back, waking one sleeper if there may be one.
void ReleaseWord(MutexObject &m) {
    if (m.word.exchange(kFree, std::memory_order_release) == kContended) FutexWake(&m.word, 1);
}

bool TryTake(MutexObject &m) {
    uint32_t expected = kFree;
    return m.word.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                          std::memory_order_relaxed);
}

// Takes the word (not the ownership). 0, SM_STATUS_TIMEOUT or
// SM_STATUS_BAD_HANDLE (the mutex was destroyed while we waited).
int32_t TakeWord(uint32_t handle, MutexObject &m, int32_t timeout_ms) {
    if (TryTake(m)) return SM_STATUS_SUCCESS;
    if (m.spinning.load(std::memory_order_relaxed) == 0 &&
        m.spinning.exchange(1, std::memory_order_relaxed) == 0) {
        bool taken = false;
        for (int i = 0; i < kSpinCount && !taken; ++i) {
            CpuRelax();
            taken = m.word.load(std::memory_order_relaxed) == kFree && TryTake(m);
        }
        m.spinning.store(0, std::memory_order_relaxed);
        if (taken) return SM_STATUS_SUCCESS;
    }
    const Deadline deadline(timeout_ms);
    if (deadline.immediate()) return SM_STATUS_TIMEOUT;
    while (m.word.exchange(kContended, std::memory_order_acquire) != kFree) {
        if (!g_mutexes.IsCurrent(handle)) {
            // We may have consumed a wake meant for a locker of the object
            // now in this slot: hand it on.
            FutexWake(&m.word, 1);
            return SM_STATUS_BAD_HANDLE;
        }
        if (FutexWait(&m.word, kContended, deadline) == ETIMEDOUT) {
            // One last try: an unlock may have come with the deadline.
            if (m.word.exchange(kContended, std::memory_order_acquire) == kFree) return SM_STATUS_SUCCESS;
            return SM_STATUS_TIMEOUT;
        }
    }
    return SM_STATUS_SUCCESS;
}

int32_t Lock(uint32_t handle, int32_t timeout_ms) {
    MutexObject *m = g_mutexes.Find(handle);
    if (m == nullptr) return SM_STATUS_BAD_HANDLE;
    const uint32_t self = ThisThreadId();
    // Only this thread ever stores its own id, so reading it back means it
    // holds the mutex.
    if (m->owner.load(std::memory_order_relaxed) == self) return SM_STATUS_DEADLOCK;
    int32_t rc = TakeWord(handle, *m, timeout_ms);
    if (rc != SM_STATUS_SUCCESS) return rc;
    if (!g_mutexes.IsCurrent(handle)) {
        ReleaseWord(*m);
        return SM_STATUS_BAD_HANDLE;
    }
    m->owner.store(self, std::memory_order_relaxed);
    return SM_STATUS_SUCCESS;
}

int32_t Unlock(uint32_t handle) {
    MutexObject *m = g_mutexes.Find(handle);
    if (m == nullptr) return SM_STATUS_BAD_HANDLE;
    if (m->owner.load(std::memory_order_relaxed) != ThisThreadId()) {
        // A destroy racing this call clears the owner: report the real cause.
        return g_mutexes.IsCurrent(handle) ? SM_STATUS_NOT_OWNER : SM_STATUS_BAD_HANDLE;
    }
    m->owner.store(0, std::memory_order_relaxed);
    ReleaseWord(*m);
    return SM_STATUS_SUCCESS;
}

int32_t Destroy(uint32_t handle) {
    bool destroyed = g_mutexes.Destroy(handle, [](MutexObject &m) {
        // Sleepers wake, find their handle gone and leave.
        m.owner.store(0, std::memory_order_relaxed);
        m.word.store(kFree, std::memory_order_release);
        FutexWake(&m.word, INT_MAX);
    });
    return destroyed ? SM_STATUS_SUCCESS : SM_STATUS_BAD_HANDLE;
}

}  // namespace
}  // namespace varnex

extern "C" {

uint32_t SMMutexCreate(uint32_t flags) noexcept {
    if (flags != 0) return 0;
    return varnex::NoThrow(0u, [] {
        return varnex::g_mutexes.Create([](varnex::MutexObject &m) {
            m.owner.store(0, std::memory_order_relaxed);
            m.word.store(varnex::kFree, std::memory_order_relaxed);
        });
    });
}

int32_t SMMutexLock(uint32_t mutex, int32_t timeout_ms) noexcept {
    return varnex::Lock(mutex, timeout_ms);
}

int32_t SMMutexUnLock(uint32_t mutex) noexcept {
    return varnex::Unlock(mutex);
}

int32_t SMMutexDestroy(uint32_t mutex) noexcept {
    return varnex::NoThrow(SM_STATUS_BAD_HANDLE, [&] { return varnex::Destroy(mutex); });
}

}  // extern "C"
