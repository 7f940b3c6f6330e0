// The log's process-wide locks across fork(): each owner file gives the
// fork handler of log_fork.cpp a way to hold its lock in the parent before
// the fork and to let it go in both processes after it, or to reset in the
// child what threads that do not exist there left behind.
#ifndef QLX_LOG_LOG_FORK_H
#define QLX_LOG_LOG_FORK_H

#include "log/log_state.h"

namespace qlx::log {

// debug_init.cpp: the start-up lock (no DebugInit is half done in the child,
// and so no catalogue or log path is half replaced).
void HoldStartUpForFork() noexcept QLX_ACQUIRE(g_log.start_up);
void ReleaseStartUpAfterFork() noexcept QLX_RELEASE(g_log.start_up);

// push_log.cpp: the shifts' lock (no rotation or PushLog runs, so no
// descriptor of the lock file beside the log holds its flock at the fork).
void HoldShiftsForFork() noexcept QLX_ACQUIRE(g_log.shift_mutex);
void ReleaseShiftsInParent() noexcept QLX_RELEASE(g_log.shift_mutex);
// And forgets the threads that waited.
void ReleaseShiftsInChild() noexcept QLX_RELEASE(g_log.shift_mutex);

// log_path.cpp: the lock of the log path's copies.
void HoldPathForFork() noexcept QLX_ACQUIRE(g_log.path_lock);
void ReleasePathAfterFork() noexcept QLX_RELEASE(g_log.path_lock);

// backup_discard.cpp: the discard's lock (no step is cutting the set-aside
// backup down, so the child's next rotation or DebugExit does not wait for
// a step of a thread that does not exist there).
void HoldDiscardForFork() noexcept QLX_ACQUIRE(g_log.discard_lock);
void ReleaseDiscardAfterFork() noexcept QLX_RELEASE(g_log.discard_lock);

// group_commit.cpp: in the child, the pending lines, the claim and the
// writer's mark of threads that do not exist there are dropped.
void ResetCommitInChild() noexcept;

// log_line.cpp: in the child, the forking thread's field is formatted
// again at its next line.
void ForgetThreadFieldInChild() noexcept;

// catalogue.cpp: in the child, the counts of readers that do not exist
// there are dropped.
void ResetCatalogueReadersInChild() noexcept;

}  // namespace qlx::log

#endif  // QLX_LOG_LOG_FORK_H
