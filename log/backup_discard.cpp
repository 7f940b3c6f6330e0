#include "log/backup_discard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "log/log_lock.h"
#include "util/guard.h"
#include "util/thread_safety.h"

namespace qlx::log {
namespace {

// Guards the pending file's name; a step that finds it taken skips its
// turn (another print is making a step), so no print waits for one.
util::Mutex g_discard_lock;
std::string g_discard_path QLX_GUARDED_BY(g_discard_lock);

// Cuts the file down by a step, or removes it when less is left; true when
// it is gone. REQUIRES: g_discard_lock.
bool Step(const std::string &path) {
    NoCancel no_cancel;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size > kDiscardStep &&
        truncate(path.c_str(), st.st_size - kDiscardStep) == 0)
        return false;
    std::remove(path.c_str());
    return true;
}

}  // namespace

std::atomic<bool> g_discard_pending{false};

void DiscardLater(const std::string &path) noexcept {
    util::NoThrow(false, [&] {
        util::MutexLock hold(g_discard_lock);
        if (!g_discard_path.empty() && g_discard_path != path) std::remove(g_discard_path.c_str());
        g_discard_path = path;
        g_discard_pending.store(true, std::memory_order_relaxed);
        return true;
    });
}

void DiscardStepSlow() noexcept {
    if (!g_discard_lock.TryLock()) return;
    if (!g_discard_path.empty() && Step(g_discard_path)) {
        g_discard_path.clear();
        g_discard_pending.store(false, std::memory_order_relaxed);
    }
    g_discard_lock.Unlock();
}

void DiscardNow() noexcept {
    util::NoThrow(false, [] {
        util::MutexLock hold(g_discard_lock);
        if (!g_discard_path.empty()) std::remove(g_discard_path.c_str());
        g_discard_path.clear();
        g_discard_pending.store(false, std::memory_order_relaxed);
        return true;
    });
}

}  // namespace qlx::log
