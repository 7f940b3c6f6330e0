// Events of the plain platform: a flag under a pthread mutex and a
// condition variable. A set wakes every waiter (a manual-reset event lets
// them all through; an auto-reset one lets the first through and the rest
// wait again), a wait with no limit waits on the condition variable, and a
// destroy wakes every waiter with a failure.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>

#include "plain/plain_objects.h"
#include "varnex.h"

namespace varnex::plain {
namespace {

struct PlainEvent {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed;
    bool signalled = false;
    bool manual_reset = true;
    bool destroyed = false;
    PlainEvent() {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&changed, &attr);
        pthread_condattr_destroy(&attr);
    }
    PlainEvent(const PlainEvent &) = delete;
    PlainEvent &operator=(const PlainEvent &) = delete;
    ~PlainEvent() {
        pthread_cond_destroy(&changed);
        pthread_mutex_destroy(&lock);
    }
};

Objects<PlainEvent> g_events;
// Registered at load, before any thread can be inside the table.
[[maybe_unused]] const bool g_fork_registered = RegisterForFork(g_events);

// Waits under the event's lock; the result code.
int32_t WaitLocked(PlainEvent &e, int32_t timeout_ms) {
    const struct timespec until = DeadlineAfter(CLOCK_MONOTONIC, timeout_ms < 0 ? 0 : timeout_ms);
    while (!e.signalled && !e.destroyed) {
        if (timeout_ms == 0) return SM_STATUS_TIMEOUT;
        if (timeout_ms < 0) {
            pthread_cond_wait(&e.changed, &e.lock);
        } else if (pthread_cond_timedwait(&e.changed, &e.lock, &until) == ETIMEDOUT) {
            if (!e.signalled && !e.destroyed) return SM_STATUS_TIMEOUT;
        }
    }
    if (e.destroyed) return SM_STATUS_BAD_HANDLE;
    if (!e.manual_reset) e.signalled = false;
    return SM_STATUS_SUCCESS;
}

template <typename Fn>
int32_t Locked(uint32_t event, Fn &&fn) {
    auto e = g_events.Find(event);
    if (e == nullptr) return SM_STATUS_BAD_HANDLE;
    pthread_mutex_lock(&e->lock);
    const int32_t rc = e->destroyed ? SM_STATUS_BAD_HANDLE : fn(*e);
    pthread_mutex_unlock(&e->lock);
    return rc;
}

}  // namespace
}  // namespace varnex::plain

using varnex::plain::g_events;
using varnex::plain::Locked;
using varnex::plain::PlainEvent;

extern "C" {

uint32_t SMEventCreate(uint32_t flags, uint32_t manual_reset, uint32_t initial_state) noexcept {
    if (flags != 0) return 0;
    const uint32_t handle = g_events.Add();
    Locked(handle, [&](PlainEvent &e) {
        e.manual_reset = manual_reset != 0;
        e.signalled = initial_state != 0;
        return SM_STATUS_SUCCESS;
    });
    return handle;
}

int32_t SMEventSet(uint32_t event) noexcept {
    return Locked(event, [](PlainEvent &e) {
        e.signalled = true;
        pthread_cond_broadcast(&e.changed);
        return SM_STATUS_SUCCESS;
    });
}

int32_t SMEventReset(uint32_t event) noexcept {
    return Locked(event, [](PlainEvent &e) {
        e.signalled = false;
        return SM_STATUS_SUCCESS;
    });
}

int32_t SMEventWait(uint32_t event, int32_t timeout_ms) noexcept {
    return Locked(event, [&](PlainEvent &e) { return varnex::plain::WaitLocked(e, timeout_ms); });
}

int32_t SMEventDestroy(uint32_t event) noexcept {
    const int32_t rc = Locked(event, [](PlainEvent &e) {
        e.destroyed = true;
        pthread_cond_broadcast(&e.changed);
        return SM_STATUS_SUCCESS;
    });
    if (rc == SM_STATUS_SUCCESS) g_events.Erase(event);
    return rc;
}

}  // extern "C"
