#include "log/group_commit.h"

#include <sched.h>

#include <cstddef>

#include "log/log_fork.h"
#include "log/log_line.h"
#include "log/log_lock.h"
#include "log/log_state.h"
#include "port/wait_word.h"
#include "varnex.h"

namespace qlx::log {
namespace {

// A pending line's state: its thread waits (spinning, or asleep on the
// word) until a writer sets kWritten, or kLead to make it the next writer.
enum : uint32_t { kWaiting = 0, kSleeping = 1, kWritten = 2, kLead = 3 };

// The pending batch (g_log.batch): the newest pending line, linked to the older ones,
// and two low bits:
// - kWriter while a writer exists (one that holds the log mutex and will
//   take the batch). Lines are linked in only while it is set, and the
//   writer clears it only when it leaves no line behind, or after it has
//   told one of the waiting threads to write them;
// - kClaim while a thread that found no writer takes the log mutex to
//   become one. Threads arriving meanwhile wait a little for the writer
//   instead of queueing on the mutex one behind the other, but they do not
//   link their lines in yet: if the claim waits for a caller that holds
//   the log mutex itself and prints, that caller gives up waiting, asks for
//   the mutex and gets its refusal.
constexpr uintptr_t kWriter = 1;
constexpr uintptr_t kClaim = 2;
constexpr uintptr_t kBits = kWriter | kClaim;

// Batches a writer writes before it hands the role on: a hand-over costs
// the next writer a trip through the mutex, so it is kept rare, while the
// writer's own print is delayed by some tens of microseconds at most.
constexpr int kBatchesPerWriter = 32;
// Reads of its state word a waiting thread makes before it sleeps (a pause
// each, some 10 to 40 ns): the time of a few batches' write(2). A wake-up
// call costs more than a whole batch, and the thread that sleeps is late
// for the next one, so waiting threads mostly spin.
constexpr int kSpins = 2000;
// Reads of the batch word a thread makes while a claim is on, before it
// asks for the log mutex itself (the claim then waits for a mutex held
// elsewhere: a rotation, DebugToggle, or a caller handling DebugFile).
constexpr int kClaimSpins = 1000;

static_assert(alignof(PendingLine) > kBits, "the batch word needs two free low bits");

PendingLine *LinesOf(uintptr_t word) {
    return reinterpret_cast<PendingLine *>(word & ~kBits);
}

using port::CpuRelax;

void FutexWait(std::atomic<uint32_t> *word, uint32_t expected) {
    port::WaitWord(word, expected);
}

// A wake may reach a word whose line has returned meanwhile (its thread
// saw the new state before it slept): waits on a word tolerate such a
// spurious wake-up.
void FutexWake(std::atomic<uint32_t> *word) {
    port::WakeWord(word, 1);
}

// Gives `line` its new state; its thread may return at once, so the line
// is not read afterwards.
void Signal(PendingLine *line, uint32_t state) {
    if (line->state.exchange(state, std::memory_order_acq_rel) == kSleeping) FutexWake(&line->state);
}

// Waits until the line is written or its thread is to write; gives which.
uint32_t Await(PendingLine &own) {
    for (int i = 0; i < kSpins; ++i) {
        uint32_t state = own.state.load(std::memory_order_acquire);
        if (state >= kWritten) return state;
        CpuRelax();
    }
    uint32_t state = kWaiting;
    if (!own.state.compare_exchange_strong(state, kSleeping, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
        return state;
    }
    for (;;) {
        FutexWait(&own.state, kSleeping);
        state = own.state.load(std::memory_order_acquire);
        if (state != kSleeping) return state;
    }
}

// Takes the log mutex `lock` for a writer. A mutex that DebugExit cleared
// meanwhile counts as refused (a DebugInit may have made a new one, and a
// writer of the old one would race the threads of the new), as does one
// destroyed under the print. Where the handle becomes the capability.
bool TakeLogMutex(uint32_t lock) QLX_TRY_ACQUIRE(true, kLogMutex) {
    if (SMMutexLock(lock, SM_INFINITE) != SM_STATUS_SUCCESS) return false;
    if (StillTheLogMutex(lock)) {
        g_log.log_mutex_holder.Taken();
        return true;
    }
    SMMutexUnLock(lock);
    return false;
}

// Takes the pending lines, oldest first; the bits stay. A writer that
// prints alone finds none, and then changes nothing.
PendingLine *TakeBatch() {
    uintptr_t word = g_log.batch.load(std::memory_order_relaxed);
    if (LinesOf(word) == nullptr) return nullptr;
    word = g_log.batch.fetch_and(kBits, std::memory_order_acq_rel);
    PendingLine *oldest_first = nullptr;
    for (PendingLine *p = LinesOf(word); p != nullptr;) {
        PendingLine *older = p->next;
        p->next = oldest_first;
        oldest_first = p;
        p = older;
    }
    return oldest_first;
}

// Sets the writer bit, and drops the claim of a thread that made one. The
// log mutex is held, so that no other writer exists.
void BecomeWriter(bool claimed) QLX_REQUIRES(kLogMutex) {
    uintptr_t word = g_log.batch.load(std::memory_order_relaxed);
    if (claimed && word == kClaim) {
        // The common case, a claim and nothing else: no thread changes such
        // a word. Lines are linked in only while a writer exists, and a
        // writer holds the log mutex; another claim waits until this one is
        // dropped; and a thread dropping the lines of a destroyed mutex
        // leaves a word without lines as it is. So a plain store makes the
        // writer.
        g_log.batch.store(kWriter, std::memory_order_release);
        return;
    }
    while (!g_log.batch.compare_exchange_weak(word, (word | kWriter) & ~(claimed ? kClaim : 0),
                                              std::memory_order_acq_rel, std::memory_order_relaxed)) {
    }
}

// The log mutex could not be taken by a thread told to write (it was
// destroyed under the prints): the pending lines are dropped, as each of
// their own attempts would have been; the own line is done once some
// writer has let go of it.
void DropPending(PendingLine &own) {
    uintptr_t word = g_log.batch.load(std::memory_order_acquire);
    while (!g_log.batch.compare_exchange_weak(word, word & kBits, std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
    }
    bool had_own = false;
    for (PendingLine *p = LinesOf(word); p != nullptr;) {
        PendingLine *next = p->next;
        if (p == &own) {
            had_own = true;
        } else {
            Signal(p, kWritten);
        }
        p = next;
    }
    while (!had_own && own.state.load(std::memory_order_acquire) != kWritten) sched_yield();
}

}  // namespace

void ResetCommitInChild() noexcept {
    // The fork held the log mutex, so no writer existed; lines still linked
    // in (for a writer that was to take the role next) and a claim belong
    // to threads of the parent, which writes them itself.
    g_log.batch.store(0, std::memory_order_relaxed);
}

CommitRole::~CommitRole() {
    for (int i = 0; i < wake_count_; ++i) FutexWake(wakes_[i]);
}

// Gives `line` its new state, and keeps its word for a wake after the log
// mutex is given up; its thread may return at once, so the line is not
// read afterwards.
void CommitRole::Signal(PendingLine *line, uint32_t state) {
    if (line->state.exchange(state, std::memory_order_acq_rel) != kSleeping) return;
    if (wake_count_ < kRoom) {
        wakes_[wake_count_++] = &line->state;
    } else {
        FutexWake(&line->state);
    }
}

PendingLine *CommitRole::First() {
    bool claimed = false;
    if (!own_.line->in_stream()) {
        uintptr_t word = g_log.batch.load(std::memory_order_relaxed);
        for (int spins = 0;;) {
            if ((word & kWriter) != 0) {
                own_.next = LinesOf(word);
                if (g_log.batch.compare_exchange_weak(word,
                                                      reinterpret_cast<uintptr_t>(&own_) | (word & kBits),
                                                      std::memory_order_release, std::memory_order_relaxed)) {
                    if (Await(own_) != kLead || !LeadHandedOver()) return nullptr;
                    return TakeLines();
                }
            } else if ((word & kClaim) == 0) {
                if (g_log.batch.compare_exchange_weak(word, word | kClaim, std::memory_order_acquire,
                                                      std::memory_order_relaxed)) {
                    claimed = true;
                    break;
                }
            } else if (++spins > kClaimSpins) {
                break;  // ask for the mutex as if there were no group commit
            } else {
                CpuRelax();
                word = g_log.batch.load(std::memory_order_relaxed);
            }
        }
    }
    if (!TakeLogMutex(lock_)) {
        if (claimed) g_log.batch.fetch_and(~kClaim, std::memory_order_release);
        return nullptr;  // the line is dropped
    }
    BecomeWriter(claimed);
    own_pending_ = &own_;
    return TakeLines();
}

PendingLine *CommitRole::Next() {
    // Before the mutex is given up: see LeadHandedOver. The writer's own
    // line needs no mark: its thread is here.
    for (PendingLine *p = batch_ == &own_ ? own_.next : batch_; p != nullptr;) {
        PendingLine *next = p->next;
        Signal(p, kWritten);
        p = next;
    }
    batch_ = nullptr;
    return Leave() ? nullptr : TakeLines();
}

// The next batch for the writer: its own line (the first time) and the
// lines pending; null once the writer has left.
PendingLine *CommitRole::TakeLines() {
    for (;;) {
        ++batches_;
        PendingLine *first = TakeBatch();
        if (own_pending_ != nullptr) {
            own_pending_->next = first;
            first = own_pending_;
            own_pending_ = nullptr;
        }
        if (first != nullptr) return batch_ = first;
        if (Leave()) return nullptr;
    }
}

// Leaves the writer's role and the log mutex when no line is pending, or
// after kBatchesPerWriter batches; gives whether it left.
bool CommitRole::Leave() {
    // Acquire: the line handed the role below was linked in by its thread.
    uintptr_t word = g_log.batch.load(std::memory_order_acquire);
    while (LinesOf(word) == nullptr) {
        if (g_log.batch.compare_exchange_weak(word, word & ~kWriter, std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
            GiveLogMutex(lock_);
            return true;
        }
    }
    if (batches_ < kBatchesPerWriter) return false;
    // Lines came meanwhile: the newest one's thread writes them next. Only
    // a writer reads or changes a pending line, so it is told before the
    // bit is cleared.
    Signal(LinesOf(word), kLead);
    g_log.batch.fetch_and(~kWriter, std::memory_order_acq_rel);
    GiveLogMutex(lock_);
    return true;
}

// A thread told to write the pending lines (its own among them) takes the
// log mutex and the writer's role; false when it has nothing to write.
bool CommitRole::LeadHandedOver() {
    if (!TakeLogMutex(lock_)) {
        DropPending(own_);
        return false;
    }
    // Another thread may have taken the mutex first and written them: it
    // marks its lines before it gives the mutex up.
    if (own_.state.load(std::memory_order_acquire) == kWritten) {
        GiveLogMutex(lock_);
        return false;
    }
    BecomeWriter(false);
    return true;
}

}  // namespace qlx::log
