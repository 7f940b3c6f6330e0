// Mutexes of the plain platform: a plain pthread mutex each.
//
// A relock by the holder blocks, as a default pthread mutex does: nothing
// in the contract promises a refusal, so a product that relocks must hang
// here rather than pass. An unlock by a thread that does not hold the mutex
// is refused (the owner is recorded), since unlocking a pthread mutex held
// by another thread is undefined. A destroyed handle is refused by every
// lock at once; a mutex destroyed while another thread holds it stays in
// the table until that thread unlocks it, and a thread that was blocked in
// a lock of it then gets it, sees it was destroyed and leaves with a
// failure.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>

#include "plain/plain_objects.h"
#include "varnex.h"

namespace varnex::plain {
namespace {

struct PlainMutex {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    std::atomic<bool> held{false};
    std::atomic<pthread_t> owner{};
    std::atomic<bool> destroyed{false};
    PlainMutex() = default;
    PlainMutex(const PlainMutex &) = delete;
    PlainMutex &operator=(const PlainMutex &) = delete;
    ~PlainMutex() { pthread_mutex_destroy(&lock); }
};

Objects<PlainMutex> g_mutexes;
// Registered at load, before any thread can be inside the table.
[[maybe_unused]] const bool g_fork_registered = RegisterForFork(g_mutexes);

// Only the holder ever stores its own identity, so reading it back while
// the mutex is held means this thread holds it.
bool HeldByMe(PlainMutex &m) {
    return m.held.load() && pthread_equal(m.owner.load(), pthread_self()) != 0;
}

int Take(PlainMutex &m, int32_t timeout_ms) {
    if (timeout_ms < 0) return pthread_mutex_lock(&m.lock);
    if (timeout_ms == 0) return pthread_mutex_trylock(&m.lock);
    const struct timespec until = DeadlineAfter(CLOCK_REALTIME, timeout_ms);
    return pthread_mutex_timedlock(&m.lock, &until);
}

void GiveBack(PlainMutex &m) {
    m.held.store(false);
    pthread_mutex_unlock(&m.lock);
}

}  // namespace
}  // namespace varnex::plain

using varnex::plain::g_mutexes;

extern "C" {

uint32_t SMMutexCreate(uint32_t flags) noexcept {
    return flags == 0 ? g_mutexes.Add() : 0;
}

int32_t SMMutexLock(uint32_t mutex, int32_t timeout_ms) noexcept {
    auto m = g_mutexes.Find(mutex);
    if (m == nullptr || m->destroyed.load()) return SM_STATUS_BAD_HANDLE;
    const int rc = varnex::plain::Take(*m, timeout_ms);
    if (rc == ETIMEDOUT || rc == EBUSY) return SM_STATUS_TIMEOUT;
    if (rc != 0) return SM_STATUS_BAD_PARAMETER;
    // Held first, then the test: a destroy that this test misses sees the
    // mutex held and leaves its removal to this thread's unlock.
    m->owner.store(pthread_self());
    m->held.store(true);
    if (m->destroyed.load()) {
        varnex::plain::GiveBack(*m);
        g_mutexes.Erase(mutex);
        return SM_STATUS_BAD_HANDLE;
    }
    return SM_STATUS_SUCCESS;
}

int32_t SMMutexUnLock(uint32_t mutex) noexcept {
    auto m = g_mutexes.Find(mutex);
    if (m == nullptr) return SM_STATUS_BAD_HANDLE;
    if (!varnex::plain::HeldByMe(*m)) return SM_STATUS_NOT_OWNER;
    // Read while still held: a thread that takes the mutex after it is given
    // back and finds it not destroyed holds it for real, and its entry must
    // stay. (A destroy between this read and the give-back leaves the entry
    // in the table, refused by every later call.)
    const bool destroyed = m->destroyed.load();
    varnex::plain::GiveBack(*m);
    if (!destroyed) return SM_STATUS_SUCCESS;
    g_mutexes.Erase(mutex);  // destroyed while this thread held it
    return SM_STATUS_BAD_HANDLE;
}

int32_t SMMutexDestroy(uint32_t mutex) noexcept {
    auto m = g_mutexes.Find(mutex);
    if (m == nullptr || m->destroyed.exchange(true)) return SM_STATUS_BAD_HANDLE;
    if (varnex::plain::HeldByMe(*m)) {
        varnex::plain::GiveBack(*m);  // so that its blocked lockers can leave
    } else if (m->held.load()) {
        return SM_STATUS_SUCCESS;  // its holder's unlock takes it out of the table
    }
    g_mutexes.Erase(mutex);
    return SM_STATUS_SUCCESS;
}

}  // extern "C"
