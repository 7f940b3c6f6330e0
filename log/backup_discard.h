// The removal of the oldest backup that a rotation set aside. Removing a
// file frees all of its blocks at once: for a 100 MiB backup some 35 ms on
// ext4, which the print that rotated would pay (and, under the log mutex,
// every other printer with it). The rotation only renames the backup aside
// (DiscardName in log_writer.h); the prints that follow, each after it has
// given the log mutex up, cut it down by kDiscardStep bytes at a time and
// remove what is left, so that no print pays more than a step. The library
// starts no thread of its own: this is the prints' work.
#ifndef QLX_LOG_BACKUP_DISCARD_H
#define QLX_LOG_BACKUP_DISCARD_H

#include <atomic>
#include <string>

#include "log/log_state.h"

namespace qlx::log {

// Bytes freed by one step (about 0.35 ms of a print on ext4).
inline constexpr long long kDiscardStep = 1LL << 20;

// Hands the set-aside file over to the steps of later prints. A file handed
// over while another is still being cut down is removed at once.
void DiscardLater(const std::string &path) noexcept;

// One step of the removal, when one is pending; one relaxed load when not.
void DiscardStepSlow() noexcept;
inline void DiscardStep() noexcept {
    if (g_log.discard_pending.load(std::memory_order_relaxed)) DiscardStepSlow();
}

// Removes what is still pending at once (DebugExit: no print follows).
void DiscardNow() noexcept;

}  // namespace qlx::log

#endif  // QLX_LOG_BACKUP_DISCARD_H
