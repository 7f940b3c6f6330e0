#include "log/group_commit.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>

#include "log/log_line.h"
#include "varnex.h"

namespace qlx::log {
namespace {

// A pending line's state: its thread waits (spinning, or asleep on the
// word) until a writer sets kWritten, or kLead to make it the next writer.
enum : uint32_t { kWaiting = 0, kSleeping = 1, kWritten = 2, kLead = 3 };

// The pending batch: the newest pending line, linked to the older ones,
// with the low bit set while a writer exists (one that holds the log
// mutex and will take the batch). Lines are linked in only while the bit
// is set, and the writer clears it only when it leaves no line behind, or
// after it has told one of the waiting threads to write them.
constexpr uintptr_t kWriter = 1;
std::atomic<uintptr_t> g_batch{0};

// Batches a writer writes before it hands the role on.
constexpr int kBatchesPerWriter = 4;
// Reads of its state word a waiting thread makes before it sleeps: about
// the time of a batch's write(2), so that a thread whose line is in the
// batch being written mostly needs no wake-up call.
constexpr int kSpins = 2000;

static_assert(alignof(PendingLine) > kWriter, "the writer bit needs a free low bit");

PendingLine *LinesOf(uintptr_t word) {
    return reinterpret_cast<PendingLine *>(word & ~kWriter);
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

void FutexWait(std::atomic<uint32_t> *word, uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

// A wake may reach a word whose line has returned meanwhile (its thread
// saw the new state before it slept): futex waits anywhere tolerate such a
// spurious wake-up.
void FutexWake(std::atomic<uint32_t> *word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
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

// Takes the pending lines, oldest first; the writer bit stays.
PendingLine *TakeBatch() {
    uintptr_t word = g_batch.exchange(kWriter, std::memory_order_acq_rel);
    PendingLine *oldest_first = nullptr;
    for (PendingLine *p = LinesOf(word); p != nullptr;) {
        PendingLine *older = p->next;
        p->next = oldest_first;
        oldest_first = p;
        p = older;
    }
    return oldest_first;
}

void MarkWritten(PendingLine *first) {
    for (PendingLine *p = first; p != nullptr;) {
        PendingLine *next = p->next;
        Signal(p, kWritten);
        p = next;
    }
}

// REQUIRES: the log mutex is held, so that no other writer exists.
void BecomeWriter() {
    uintptr_t word = g_batch.load(std::memory_order_relaxed);
    while (!g_batch.compare_exchange_weak(word, word | kWriter, std::memory_order_acq_rel,
                                          std::memory_order_relaxed)) {
    }
}

// Writes `own` (null when it is pending already) and the pending batches,
// then leaves the writer's role and the log mutex. REQUIRES: the log mutex
// is held and this thread is the writer.
void WriteBatches(uint32_t lock, PendingLine *own, LineSink sink) {
    for (int batch = 1;; ++batch) {
        PendingLine *first = TakeBatch();
        if (own != nullptr) {
            own->next = first;
            first = own;
            own = nullptr;
        }
        if (first != nullptr) {
            sink(first);
            MarkWritten(first);  // before the mutex is given up: see WriteHandedOver
        }
        uintptr_t word = kWriter;
        if (g_batch.compare_exchange_strong(word, 0, std::memory_order_acq_rel, std::memory_order_relaxed))
            break;
        if (batch < kBatchesPerWriter) continue;
        // Lines came meanwhile: the newest one's thread writes them next.
        // Only a writer reads or changes a pending line, so it is told
        // before the bit is cleared.
        Signal(LinesOf(word), kLead);
        while (!g_batch.compare_exchange_weak(word, word & ~kWriter, std::memory_order_acq_rel,
                                              std::memory_order_relaxed)) {
        }
        break;
    }
    SMMutexUnLock(lock);
}

// The log mutex could not be taken by a thread told to write (it was
// destroyed under the prints): the pending lines are dropped, as each of
// their own attempts would have been; the own line is done once some
// writer has let go of it.
void DropPending(PendingLine &own) {
    uintptr_t word = g_batch.load(std::memory_order_relaxed);
    while (!g_batch.compare_exchange_weak(word, word & kWriter, std::memory_order_acq_rel,
                                          std::memory_order_relaxed)) {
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

// A thread told to write the pending lines (its own among them).
void WriteHandedOver(uint32_t lock, PendingLine &own, LineSink sink) {
    if (SMMutexLock(lock, SM_INFINITE) != SM_STATUS_SUCCESS) {
        DropPending(own);
        return;
    }
    // Another thread may have taken the mutex first and written them: it
    // marks its lines before it gives the mutex up.
    if (own.state.load(std::memory_order_acquire) == kWritten) {
        SMMutexUnLock(lock);
        return;
    }
    BecomeWriter();
    WriteBatches(lock, nullptr, sink);
}

}  // namespace

void CommitLine(uint32_t lock, LogLine &line, LineSink sink) {
    PendingLine own;
    own.line = &line;
    if (!line.in_stream()) {
        uintptr_t word = g_batch.load(std::memory_order_relaxed);
        while ((word & kWriter) != 0) {
            own.next = LinesOf(word);
            if (g_batch.compare_exchange_weak(word, reinterpret_cast<uintptr_t>(&own) | kWriter,
                                              std::memory_order_release, std::memory_order_relaxed)) {
                if (Await(own) == kLead) WriteHandedOver(lock, own, sink);
                return;
            }
        }
    }
    if (SMMutexLock(lock, SM_INFINITE) != SM_STATUS_SUCCESS) return;  // the line is dropped
    BecomeWriter();
    WriteBatches(lock, &own, sink);
}

}  // namespace qlx::log
