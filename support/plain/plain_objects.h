// The plain platform's handle table: live objects by 32-bit handle, behind
// one std::mutex, each object shared so that a call racing its destroy keeps
// the memory it is using until it returns. Handles count up from 1 and are
// never reused, so a destroyed handle stays refused.
//
// This is a deliberately plain platform library: it keeps the support
// library's contract and nothing more, so that the product can be run on
// something other than the stand-in's fast paths. No caches, no spinning,
// no refusal of a relock.
#ifndef VARNEX_PLAIN_OBJECTS_H
#define VARNEX_PLAIN_OBJECTS_H

#include <pthread.h>

#include <time.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace varnex::plain {

// `timeout_ms` (at least 0) from now on `clock`, as the absolute time the
// pthread timed waits take.
inline struct timespec DeadlineAfter(clockid_t clock, int32_t timeout_ms) {
    struct timespec until;
    clock_gettime(clock, &until);
    until.tv_sec += timeout_ms / 1000;
    until.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    return until;
}

template <typename Object>
class Objects {
public:
    // The new object's handle; 0 when it could not be made.
    uint32_t Add() noexcept {
        try {
            auto object = std::make_shared<Object>();
            std::lock_guard<std::mutex> hold(lock_);
            if (next_ == 0) return 0;  // every handle was given out once
            const uint32_t handle = next_++;
            live_.emplace(handle, std::move(object));
            return handle;
        } catch (...) {
            return 0;
        }
    }

    // The object, or null for 0 and for a destroyed handle.
    std::shared_ptr<Object> Find(uint32_t handle) noexcept {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = live_.find(handle);
        return it == live_.end() ? nullptr : it->second;
    }

    // The fork handlers' hold of the table's lock (see RegisterForFork):
    // a child of fork() would find it held for good if another thread held
    // it at the fork.
    void HoldForFork() noexcept { lock_.lock(); }
    void ReleaseAfterFork() noexcept { lock_.unlock(); }

    // Takes the object out of the table (a no-op when it is not there).
    void Erase(uint32_t handle) noexcept {
        std::shared_ptr<Object> last;  // destroyed after the lock is given back
        std::lock_guard<std::mutex> hold(lock_);
        auto it = live_.find(handle);
        if (it == live_.end()) return;
        last = std::move(it->second);
        live_.erase(it);
    }

private:
    std::mutex lock_;
    std::map<uint32_t, std::shared_ptr<Object>> live_;
    uint32_t next_ = 1;
};

// Registers fork handlers that hold `table`'s lock across every fork, for a
// table that lives as long as the library; true when registered.
template <typename Object>
bool RegisterForFork(Objects<Object> &table) noexcept {
    static Objects<Object> *registered = &table;
    return pthread_atfork([] { registered->HoldForFork(); }, [] { registered->ReleaseAfterFork(); },
                          [] { registered->ReleaseAfterFork(); }) == 0;
}

}  // namespace varnex::plain

#endif  // VARNEX_PLAIN_OBJECTS_H
