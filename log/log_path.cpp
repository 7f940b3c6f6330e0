#include "log/log_path.h"

#include <atomic>
#include <memory>
#include <vector>

#include "log/log_fork.h"
#include "qlx_log.h"
#include "util/guard.h"
#include "util/thread_safety.h"

namespace qlx::log {
namespace {

// Guards DebugPath and the list of copies; nothing else is locked under it.
util::Mutex g_path_lock;

const std::string g_empty;
std::atomic<const std::string *> g_current{&g_empty};
// Every copy ever published, freed at unload.
std::vector<std::unique_ptr<const std::string>> g_copies QLX_GUARDED_BY(g_path_lock);

// Publishes DebugPath's text as the current copy, unless it is that already.
// False when memory runs out. REQUIRES: g_path_lock.
bool Publish() QLX_REQUIRES(g_path_lock) {
    // A path of PATH_MAX bytes or more cannot be opened: it reads as none,
    // so that a PATH_MAX buffer always holds the copy.
    const bool usable = DebugPath.size() < kMaxLogPath;
    const std::string *current = g_current.load(std::memory_order_relaxed);
    if (usable ? *current == DebugPath : current->empty()) return true;
    return util::NoThrow(false, [&]() QLX_REQUIRES(g_path_lock) {
        g_copies.reserve(g_copies.size() + 1);
        auto copy = std::make_unique<const std::string>(usable ? DebugPath : std::string());
        g_current.store(copy.get(), std::memory_order_release);
        g_copies.push_back(std::move(copy));
        return true;
    });
}

}  // namespace

const std::string &LogPath() noexcept {
    util::NoThrow(false, [] {
        util::MutexLock hold(g_path_lock);
        return Publish();
    });
    return *g_current.load(std::memory_order_acquire);
}

void HoldPathForFork() noexcept QLX_NO_THREAD_SAFETY_ANALYSIS {
    g_path_lock.Lock();
}

void ReleasePathAfterFork() noexcept QLX_NO_THREAD_SAFETY_ANALYSIS {
    g_path_lock.Unlock();
}

bool ReplaceLogPath(std::string &path) noexcept {
    return util::NoThrow(false, [&] {
        util::MutexLock hold(g_path_lock);
        DebugPath.swap(path);
        if (Publish()) return true;
        DebugPath.swap(path);
        return false;
    });
}

}  // namespace qlx::log
