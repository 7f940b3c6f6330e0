// Events: a futex word with a signalled bit and a set counter, plus a count
// of the threads inside a wait, in a generation-checked table.
//
// Word layout: bit 0 is the signalled state; the bits above count the sets
// (every transition to signalled adds 2). A set that finds the event
// already signalled, or finds nobody waiting, makes no system call: the
// setter and the waiters meet through two sequentially consistent
// operations (the setter changes the word, then reads the waiter count; a
// waiter raises the count, then reads the word), so either the setter sees
// the waiter and wakes it, or the waiter sees the set and does not sleep.
//
// A manual-reset waiter returns once the event is signalled, or once it
// finds that a set happened while it waited (the counter moved). A set wakes
// one sleeper; a manual-reset sleeper that passes wakes the next one while
// the event is still signalled, so a set that stays lets every waiter
// through, one after the other, and a reset ends the chain: the sleepers
// left wait for the next set. A queue's takers need exactly that: the first
// one takes the message and resets the event, and the others are not sent
// after a message that is gone (with a wake-all, 4 takers woke for every
// message that found an empty queue). An auto-reset waiter must clear the
// signalled bit itself to pass; a set wakes one waiter.
//
// The waiter count belongs to the slot, not to one generation of it, so a
// waiter that leaves after a destroy never unbalances the next event there.
#include <climits>
#include <cstdint>

#include "futex.h"
#include "guard.h"
#include "handle_table.h"
#include "varnex.h"

namespace varnex {
namespace {

constexpr uint32_t kSignalled = 1;
constexpr uint32_t kSetStep = 2;

struct EventObject {
    std::atomic<uint32_t> word{0};
    std::atomic<uint32_t> waiters{0};
    std::atomic<bool> manual{true};
};

HandleTable<EventObject> g_events(HandleKind::Event);

[[maybe_unused]] const bool g_fork_registered = HoldAcrossForks(g_events);

bool Signalled(uint32_t word) {
    return (word & kSignalled) != 0;
}

int32_t Set(uint32_t handle) {
    EventObject *e = g_events.Find(handle);
    if (e == nullptr) return SM_STATUS_BAD_HANDLE;
    uint32_t w = e->word.load(std::memory_order_relaxed);
    do {
        if (Signalled(w)) return SM_STATUS_SUCCESS;
    } while (!e->word.compare_exchange_weak(w, (w + kSetStep) | kSignalled, std::memory_order_seq_cst,
                                            std::memory_order_relaxed));
    // One sleeper is woken either way; a manual-reset waiter that passes
    // wakes the next one while the event stays signalled (see Wait).
    if (e->waiters.load(std::memory_order_seq_cst) != 0) FutexWake(&e->word, 1);
    return SM_STATUS_SUCCESS;
}

int32_t Reset(uint32_t handle) {
    EventObject *e = g_events.Find(handle);
    if (e == nullptr) return SM_STATUS_BAD_HANDLE;
    e->word.fetch_and(~kSignalled, std::memory_order_acq_rel);
    return SM_STATUS_SUCCESS;
}

// True when a waiter that started at word `start` may pass, given the word
// `w` it now reads. An auto-reset waiter passes only by clearing the bit;
// `w` is updated when that race is lost.
bool TryPass(EventObject &e, bool manual, uint32_t start, uint32_t &w) {
    if (manual) return Signalled(w) || (w & ~kSignalled) != (start & ~kSignalled);
    while (Signalled(w)) {
        if (e.word.compare_exchange_weak(w, w & ~kSignalled, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

int32_t Wait(uint32_t handle, int32_t timeout_ms) {
    EventObject *e = g_events.Find(handle);
    if (e == nullptr) return SM_STATUS_BAD_HANDLE;
    const bool manual = e->manual.load(std::memory_order_relaxed);
    uint32_t w = e->word.load(std::memory_order_acquire);
    const uint32_t start = w;
    if (TryPass(*e, manual, start, w)) return SM_STATUS_SUCCESS;
    for (int i = 0; i < kSpinCount; ++i) {
        CpuRelax();
        w = e->word.load(std::memory_order_acquire);
        if (TryPass(*e, manual, start, w)) return SM_STATUS_SUCCESS;
    }
    const Deadline deadline(timeout_ms);
    if (deadline.immediate()) return SM_STATUS_TIMEOUT;

    e->waiters.fetch_add(1, std::memory_order_seq_cst);
    w = e->word.load(std::memory_order_seq_cst);
    int32_t rc;
    bool woken = false;
    for (;;) {
        if (!g_events.IsCurrent(handle)) {
            rc = SM_STATUS_BAD_HANDLE;
            break;
        }
        if (TryPass(*e, manual, start, w)) {
            rc = SM_STATUS_SUCCESS;
            break;
        }
        int r = FutexWait(&e->word, w, deadline);
        w = e->word.load(std::memory_order_acquire);
        if (r == ETIMEDOUT) {
            if (!g_events.IsCurrent(handle)) {
                rc = SM_STATUS_BAD_HANDLE;
            } else {
                rc = TryPass(*e, manual, start, w) ? SM_STATUS_SUCCESS : SM_STATUS_TIMEOUT;
            }
            break;
        }
        woken = woken || r == 0;
    }
    const uint32_t others = e->waiters.fetch_sub(1, std::memory_order_seq_cst) - 1;
    // A manual-reset set wakes one sleeper, and each sleeper that passes
    // hands the wake on while the event is still signalled, so a set lets
    // every waiter through as long as nobody resets the event, and a reset
    // (a queue's taker that took the last message) stops the chain instead
    // of sending the remaining sleepers after nothing.
    if (manual && rc == SM_STATUS_SUCCESS && others != 0 &&
        Signalled(e->word.load(std::memory_order_seq_cst))) {
        FutexWake(&e->word, 1);
    }
    // An auto-reset wake that this thread took but did not use (its event
    // is gone) may have been meant for a waiter of the slot's next event.
    if (rc == SM_STATUS_BAD_HANDLE && woken && !manual) FutexWake(&e->word, 1);
    return rc;
}

int32_t Destroy(uint32_t handle) {
    bool destroyed = g_events.Destroy(handle, [](EventObject &e) {
        // Move the word so that no waiter goes to sleep on it any more, then
        // wake the sleepers: they find their handle gone.
        e.word.fetch_add(kSetStep, std::memory_order_seq_cst);
        FutexWake(&e.word, INT_MAX);
    });
    return destroyed ? SM_STATUS_SUCCESS : SM_STATUS_BAD_HANDLE;
}

}  // namespace
}  // namespace varnex

extern "C" {

uint32_t SMEventCreate(uint32_t flags, uint32_t manual_reset, uint32_t initial_state) noexcept {
    if (flags != 0) return 0;
    return varnex::NoThrow(0u, [&] {
        return varnex::g_events.Create([&](varnex::EventObject &e) {
            e.manual.store(manual_reset != 0, std::memory_order_relaxed);
            // Keep the counter moving across generations so that a stale
            // sleeper can never match the new event's word.
            uint32_t w = e.word.load(std::memory_order_relaxed);
            uint32_t fresh = (w + varnex::kSetStep) & ~varnex::kSignalled;
            e.word.store(initial_state != 0 ? fresh | varnex::kSignalled : fresh, std::memory_order_relaxed);
        });
    });
}

int32_t SMEventSet(uint32_t event) noexcept {
    return varnex::Set(event);
}

int32_t SMEventReset(uint32_t event) noexcept {
    return varnex::Reset(event);
}

int32_t SMEventWait(uint32_t event, int32_t timeout_ms) noexcept {
    return varnex::Wait(event, timeout_ms);
}

int32_t SMEventDestroy(uint32_t event) noexcept {
    return varnex::NoThrow(SM_STATUS_BAD_HANDLE, [&] { return varnex::Destroy(event); });
}

}  // extern "C"
