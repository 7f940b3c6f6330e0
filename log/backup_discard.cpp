#include "log/backup_discard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "log/log_depth.h"
#include "log/log_fork.h"
#include "log/log_lock.h"
#include "util/guard.h"
#include "util/thread_safety.h"

namespace qlx::log {
namespace {

// The pending file's name is g_log.discard_path, under discard_lock; a step
// that finds the lock taken skips its turn (another print is making a
// step), so no print waits for one.

// Cuts the file down by a step, or removes it when less is left; true when
// it is gone.
bool Step(const std::string &path) QLX_REQUIRES(g_log.discard_lock) {
    g_log.discard_lock.AssertHeld();
    NoCancel no_cancel;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size > kDiscardStep &&
        truncate(path.c_str(), st.st_size - kDiscardStep) == 0)
        return false;
    std::remove(path.c_str());
    return true;
}

}  // namespace

void DiscardLater(const std::string &path) noexcept {
    util::NoThrow(false, [&] {
        util::MutexLock hold(g_log.discard_lock);
        if (!g_log.discard_path.empty() && g_log.discard_path != path)
            std::remove(g_log.discard_path.c_str());
        g_log.discard_path = path;
        g_log.discard_pending.store(true, std::memory_order_relaxed);
        return true;
    });
}

void DiscardStepSlow() noexcept {
    if (!g_log.discard_lock.TryLock()) return;
    if (!g_log.discard_path.empty() && Step(g_log.discard_path)) {
        g_log.discard_path.clear();
        g_log.discard_pending.store(false, std::memory_order_relaxed);
    }
    g_log.discard_lock.Unlock();
}

void DiscardNow() noexcept {
    // Inside the log while it holds the lock: a signal handler's print on
    // this thread is dropped, since a rotation of that print would wait in
    // DiscardLater for this very hold.
    InLog inside;
    util::NoThrow(false, [] {
        util::MutexLock hold(g_log.discard_lock);
        if (!g_log.discard_path.empty()) std::remove(g_log.discard_path.c_str());
        g_log.discard_path.clear();
        g_log.discard_pending.store(false, std::memory_order_relaxed);
        return true;
    });
}

void HoldDiscardForFork() noexcept {
    g_log.discard_lock.Lock();
}

void ReleaseDiscardAfterFork() noexcept {
    g_log.discard_lock.Unlock();
}

}  // namespace qlx::log
