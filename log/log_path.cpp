#include "log/log_path.h"

#include <atomic>
#include <memory>
#include <vector>

#include "log/log_depth.h"
#include "log/log_fork.h"
#include "log/log_state.h"
#include "qlx_log.h"
#include "util/guard.h"
#include "util/thread_safety.h"

namespace qlx::log {
namespace {

// Publishes DebugPath's text as the current copy, unless it is that already.
// False when memory runs out.
bool Publish() QLX_REQUIRES(g_log.path_lock) {
    g_log.path_lock.AssertHeld();
    // A path of PATH_MAX bytes or more cannot be opened: it reads as none,
    // so that a PATH_MAX buffer always holds the copy.
    const bool usable = DebugPath.size() < kMaxLogPath;
    const std::string *current = g_log.current_path.load(std::memory_order_relaxed);
    if (usable ? *current == DebugPath : current->empty()) return true;
    return util::NoThrow(false, [&]() QLX_REQUIRES(g_log.path_lock) {
        g_log.path_copies.reserve(g_log.path_copies.size() + 1);
        auto copy = std::make_unique<const std::string>(usable ? DebugPath : std::string());
        g_log.current_path.store(copy.get(), std::memory_order_release);
        g_log.path_copies.push_back(std::move(copy));
        return true;
    });
}

}  // namespace

// The path's lock is taken inside the log: the writer takes it too (to
// follow a moved file), so a signal handler's print on a thread that holds
// it would wait for a writer that waits for this thread; marked inside the
// log, that print is dropped instead.
const std::string &LogPath() noexcept {
    InLog inside;
    util::NoThrow(false, [] {
        util::MutexLock hold(g_log.path_lock);
        return Publish();
    });
    return *g_log.current_path.load(std::memory_order_acquire);
}

void HoldPathForFork() noexcept {
    g_log.path_lock.Lock();
}

void ReleasePathAfterFork() noexcept {
    g_log.path_lock.Unlock();
}

bool ReplaceLogPath(std::string &path) noexcept {
    InLog inside;  // as in LogPath
    return util::NoThrow(false, [&] {
        util::MutexLock hold(g_log.path_lock);
        DebugPath.swap(path);
        if (Publish()) return true;
        DebugPath.swap(path);
        return false;
    });
}

}  // namespace qlx::log
