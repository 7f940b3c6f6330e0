// The log across fork(). A child has only the thread that forked; a lock that
// another thread held at that moment stays held in the child for good, and
// the child's first print, DebugToggle or DebugInit would wait for it
// forever. So the fork waits until the log's locks are free and holds them
// (in the library's lock order: the start-up lock, the log mutex, the
// shifts' lock, the log path's lock; then the discard's lock, which is
// never held together with another), and parent and child each let them
// go; what other threads left in the group commit and the catalogue's
// reader counts is dropped in the child. A fork thus waits for a print, a
// rotation or a start-up in progress, never for more.
//
// A thread that forks while it holds the log mutex itself (a caller that
// handles DebugFile under it) makes the fork wait for that mutex: a
// platform library that refuses a relock lets the fork through, one that
// blocks it, as a plain pthread mutex does, does not. A fork made inside
// the log (from a signal handler that interrupted the thread in a print)
// leaves the log's locks as they are.
#include <pthread.h>

#include <cstdint>

#include "log/log_depth.h"
#include "log/log_fork.h"
#include "log/log_lock.h"
#include "log/log_state.h"
#include "varnex.h"

namespace qlx::log {
namespace {

// Whether this thread's fork left the log's locks alone (it forked inside
// the log). The forking thread's own: the C library may run one thread's
// prepare handler while another thread's fork runs its parent handler.
thread_local bool t_fork_skipped = false;

// Takes the log's locks in the library's lock order.
void HoldAll() QLX_ACQUIRE(g_log.start_up, g_log.shift_mutex, g_log.path_lock, g_log.discard_lock) {
    HoldStartUpForFork();
    g_log.fork_log_mutex = TakeCurrentLogMutex(&g_log.fork_log_mutex_held);
    HoldShiftsForFork();
    HoldPathForFork();
    HoldDiscardForFork();
}

void ReleaseAll(bool child)
    QLX_RELEASE(g_log.start_up, g_log.shift_mutex, g_log.path_lock, g_log.discard_lock) {
    ReleaseDiscardAfterFork();
    ReleasePathAfterFork();
    if (child) {
        ReleaseShiftsInChild();
    } else {
        ReleaseShiftsInParent();
    }
    if (g_log.fork_log_mutex_held) GiveLogMutex(g_log.fork_log_mutex);
    ReleaseStartUpAfterFork();
}

// Holds the locks from here to the parent's or the child's handler, a hold
// across functions that the analysis cannot follow.
void Prepare() QLX_NO_THREAD_SAFETY_ANALYSIS {
    t_fork_skipped = InsideLog();
    if (t_fork_skipped) return;
    ++t_log_depth;  // inside the log until the fork is over: a handler's print is dropped
    std::atomic_signal_fence(std::memory_order_seq_cst);
    HoldAll();
}

void Release(bool child) QLX_NO_THREAD_SAFETY_ANALYSIS {  // what Prepare took
    ReleaseAll(child);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    --t_log_depth;
}

void Parent() {
    if (!t_fork_skipped) Release(false);
}

void Child() {
    ForgetThreadFieldInChild();
    if (t_fork_skipped) return;
    ResetCommitInChild();
    ResetCatalogueReadersInChild();
    Release(true);
}

// Registered when the library is loaded, before any of its threads exist.
[[maybe_unused]] const bool g_registered = pthread_atfork(Prepare, Parent, Child) == 0;

}  // namespace
}  // namespace qlx::log
