/*
 * Keeps a lock flag and a linked list of waiters under a short-held inner mutex. Locking takes a
 * free mutex at once and otherwise queues; unlocking passes ownership to the oldest waiter and
 * clears the flag only when nobody waits.
 */
#include "util/fifo_mutex.h"

#include <chrono>

namespace qlx::util {

// Queues the caller and waits until an unlock hands it the mutex (held_
// stays true across a hand-over, so no other thread can slip in between).
// millis < 0 waits for good.
bool FifoMutex::Wait(std::unique_lock<std::mutex> &inner, int millis) {
    // Lives on the waiting thread's stack, so it must be off the list before this returns: Unlock
    // unlinks it on a hand-over, Remove on a timeout.
    Waiter self;
    (last_ != nullptr ? last_->next : first_) = &self;
    last_ = &self;
    if (millis < 0) {
        self.turn.wait(inner, [&] { return self.handed; });
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    if (self.turn.wait_until(inner, deadline, [&] { return self.handed; })) return true;
    Remove(&self);
    return false;
}

void FifoMutex::Remove(Waiter *waiter) {
    Waiter *before = nullptr;
    for (Waiter *w = first_; w != nullptr; before = w, w = w->next) {
        if (w != waiter) continue;
        (before != nullptr ? before->next : first_) = w->next;
        if (last_ == w) last_ = before;
        return;
    }
}

void FifoMutex::Lock() {
    std::unique_lock<std::mutex> inner(inner_);
    if (!held_) {
        held_ = true;
        return;
    }
    Wait(inner, -1);
}

bool FifoMutex::LockWithin(int millis) {
    std::unique_lock<std::mutex> inner(inner_);
    if (!held_) {
        held_ = true;
        return true;
    }
    // Zero or less gives up at once; a negative value passed on would wait without limit.
    return millis > 0 && Wait(inner, millis);
}

void FifoMutex::Unlock() {
    std::lock_guard<std::mutex> inner(inner_);
    Waiter *next = first_;
    if (next == nullptr) {
        held_ = false;
        return;
    }
    first_ = next->next;
    if (first_ == nullptr) last_ = nullptr;
    next->handed = true;
    // Notified under inner_, so the waiter cannot return and destroy its condition variable during
    // the call.
    next->turn.notify_one();
}

void FifoMutex::HoldForFork() {
    Lock();
    // Taken second, because Lock itself needs inner_.
    inner_.lock();
}

void FifoMutex::ReleaseInParent() {
    inner_.unlock();
    Unlock();
}

void FifoMutex::ReleaseInChild() {
    first_ = last_ = nullptr;
    held_ = false;
    inner_.unlock();
}

}  // namespace qlx::util
