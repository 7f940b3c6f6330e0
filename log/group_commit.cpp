#include "log/group_commit.h"

#include <sched.h>

#include <chrono>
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
// kRetry gives the line back to its thread, which prints it anew (a thread
// told to write could not take the log mutex at once).
enum : uint32_t { kWaiting = 0, kSleeping = 1, kWritten = 2, kLead = 3, kRetry = 4 };

// The pending batch (g_log.batch): the newest pending line, linked to the
// older ones, and three low bits:
// - kWriter while a writer exists (one that holds the log mutex and will
//   take the batch) or is being handed the role. Lines are linked in only
//   while it is set, and the writer clears it only when it leaves no line
//   behind;
// - kClaim while a thread that found no writer takes the log mutex to
//   become one. Threads arriving meanwhile wait a little for the writer
//   instead of queueing on the mutex one behind the other, but they do not
//   link their lines in yet: if the claim waits for a caller that holds
//   the log mutex itself and prints, that caller gives up waiting, asks for
//   the mutex and gets its refusal;
// - kHanding while a writer has handed the role on to the thread of one of
//   the pending lines and that thread has not yet taken the log mutex.
//   kWriter stays set meanwhile, so arriving lines are linked in as before
//   rather than queue on the mutex behind the new writer; see
//   LeadHandedOver for a mutex that cannot be had at once.
constexpr uintptr_t kWriter = 1;
constexpr uintptr_t kClaim = 2;
constexpr uintptr_t kHanding = 4;
constexpr uintptr_t kBits = kWriter | kClaim | kHanding;

// Batches a writer writes before it hands the role on. The writer's own
// print lasts for its whole turn, and so does the print of a thread that
// shares its processor (it runs only once the writer lets the processor
// go): with many threads those two prints are the slowest ones, so the
// turn is kept short. A hand-over costs the next writer a trip to the
// mutex and to the writer's state, both held in the old writer's cache
// (some microseconds): 4 batches keep that within about a tenth of the
// turn, while a print of such a turn lasts some 20 to 30 microseconds.
constexpr int kBatchesPerWriter = 4;
// A writer that finds no thread spinning to hand its role to goes on, up
// to this many batches (see Leave).
constexpr int kMostBatchesPerWriter = 16;
// Reads of its state word a waiting thread makes before it sleeps (a pause
// each, some 10 to 40 ns): the time of a few batches' write(2). A wake-up
// call costs more than a whole batch, so waiting threads that have a
// processor of their own mostly spin.
constexpr int kSpins = 2000;
// Pauses of a spinning thread between two times it gives its processor
// away (sched_yield, which returns at once when no other thread waits for
// the processor): a thread that spins would otherwise keep one that shares
// its processor from running for a whole time slice, also where the writer
// cannot tell that they share one (that thread is kept from printing).
// Each such time it also looks again whether the writer now runs beside it.
constexpr int kSpinsPerYield = 64;
// When threads of a batch shared a processor (more threads print than
// there are processors for them), a spinning thread keeps another one (the
// writer, or a thread whose line was written) from running: it gives its
// processor away at each look at its word, and sleeps after a few looks.
constexpr int kCrowdedSpins = 4;
// Reads of the batch word a thread makes while a claim is on, before it
// asks for the log mutex itself (the claim then waits for a mutex held
// elsewhere: a rotation, DebugToggle, or a caller handling DebugFile).
constexpr int kClaimSpins = 1000;
// Attempts a thread handed the writer's role makes to take the log mutex
// without waiting (the old writer gives it up right at the hand-over)
// before it gives the pending lines back to their threads.
constexpr int kLeadTries = 1000;
// How long at most a writer waits for the threads whose lines it has just
// written to print again (see AwaitReturns): a little more than such a
// thread takes to return and format its next line.
constexpr std::chrono::nanoseconds kLinger{1000};
// The lines of one batch whose threads are woken through the tree of
// PendingLine::to_wake; sleeping ones beyond are woken by the writer.
constexpr int kTreeRoom = 64;

static_assert(alignof(PendingLine) > kBits, "the batch word needs three free low bits");

PendingLine *LinesOf(uintptr_t word) {
    return reinterpret_cast<PendingLine *>(word & ~kBits);
}

using port::CpuRelax;

bool Crowded() {
    return g_log.crowded.load(std::memory_order_relaxed);
}

// One pause of a waiting loop: the processor is given away when threads
// outnumber processors, so that the one it keeps from running gets it.
void PauseWaiting(bool crowded) {
    if (crowded) {
        sched_yield();
    } else {
        CpuRelax();
    }
}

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

// True when a thread on `cpu` runs where the writer runs: while it runs,
// the writer does not.
bool BesideWriter(int cpu) {
    return cpu >= 0 && cpu == g_log.writer_cpu.load(std::memory_order_relaxed);
}

// Waits until the line is written, its thread is to write, or it is given
// back; gives which. A thread beside the writer sleeps at once.
uint32_t Await(PendingLine &own) {
    const bool crowded = Crowded();
    const int spins = BesideWriter(own.cpu) ? 0 : crowded ? kCrowdedSpins : kSpins;
    for (int i = 1; i <= spins; ++i) {
        uint32_t state = own.state.load(std::memory_order_acquire);
        if (state >= kWritten) return state;
        if (crowded || i % kSpinsPerYield == 0) {
            sched_yield();
            if (BesideWriter(port::CurrentCpu())) break;
        } else {
            CpuRelax();
        }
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

// Wakes the sleeping threads that the writer left to this line's thread.
void WakeOthers(const PendingLine &own) {
    for (int i = 0; i < own.to_wake_count; ++i) FutexWake(own.to_wake[i]);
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

// Asks for the first cache lines of a line that another thread formatted
// (its fields and the start of its text), so that the writer does not wait
// for each line in turn when it copies them.
inline void Prefetch(const LogLine *line) {
#if defined(__GNUC__)
    const char *at = reinterpret_cast<const char *>(line);
    __builtin_prefetch(at);
    __builtin_prefetch(at + 64);
    __builtin_prefetch(at + 128);
    __builtin_prefetch(at + 192);
#else
    (void)line;
#endif
}

// Takes the pending lines, oldest first, and counts them into *count; the
// bits stay. A writer that prints alone finds none, and then changes
// nothing. Also tells the waiting threads whether they outnumber the
// processors: when two of them, or one and the writer on `cpu`, ran on one
// processor as they linked their lines in (a thread may have moved since,
// and processors past 64 share bits: a guess either way). A line of the
// writer's processor is the writer's own, linked in before it was handed
// the role (another thread there sleeps at once, and costs nobody).
PendingLine *TakeBatch(int cpu, int *count) {
    uintptr_t word = g_log.batch.load(std::memory_order_relaxed);
    if (LinesOf(word) == nullptr) return nullptr;
    word = g_log.batch.fetch_and(kBits, std::memory_order_acq_rel);
    uint64_t seen = cpu >= 0 ? uint64_t{1} << (cpu & 63) : 0;
    bool crowded = false;
    PendingLine *oldest_first = nullptr;
    for (PendingLine *p = LinesOf(word); p != nullptr;) {
        Prefetch(p->line);
        if (p->cpu >= 0 && p->cpu != cpu) {
            const uint64_t bit = uint64_t{1} << (p->cpu & 63);
            crowded = crowded || (seen & bit) != 0;
            seen |= bit;
        }
        PendingLine *older = p->next;
        p->next = oldest_first;
        oldest_first = p;
        p = older;
        ++*count;
    }
    if (g_log.crowded.load(std::memory_order_relaxed) != crowded)
        g_log.crowded.store(crowded, std::memory_order_relaxed);
    return oldest_first;
}

// Tells the waiting threads where the writer runs; gives that processor.
int NoteWriterCpu() {
    const int cpu = port::CurrentCpu();
    if (g_log.writer_cpu.load(std::memory_order_relaxed) != cpu)
        g_log.writer_cpu.store(cpu, std::memory_order_relaxed);
    return cpu;
}

// Sets the writer bit, and drops the claim of a thread that made one;
// false (and the claim dropped) while a hand-over is under way: the thread
// handed the role owns the pending lines, and this one writes its own line
// alone. The log mutex is held, so that no other writer exists.
bool BecomeWriter(bool claimed) QLX_REQUIRES(kLogMutex) {
    uintptr_t word = g_log.batch.load(std::memory_order_relaxed);
    if ((word & kHanding) != 0) {
        if (claimed) g_log.batch.fetch_and(~kClaim, std::memory_order_release);
        return false;
    }
    if (claimed && word == kClaim) {
        // The common case, a claim and nothing else: no thread changes such
        // a word. Lines are linked in only while a writer exists, and a
        // writer holds the log mutex; another claim waits until this one is
        // dropped; and a thread giving lines back leaves a word without
        // lines as it is. So a plain store makes the writer.
        g_log.batch.store(kWriter, std::memory_order_release);
        return true;
    }
    while (!g_log.batch.compare_exchange_weak(word, (word | kWriter) & ~(claimed ? kClaim : 0),
                                              std::memory_order_acq_rel, std::memory_order_relaxed)) {
    }
    return true;
}

}  // namespace

void ResetCommitInChild() noexcept {
    // The fork held the log mutex, so no writer existed; lines still linked
    // in (for a writer that was to take the role next) and a claim belong
    // to threads of the parent, which writes them itself.
    g_log.batch.store(0, std::memory_order_relaxed);
}

PendingLine *CommitRole::First() {
    bool claimed = false;
    for (bool linked = !own_.line->in_stream(); linked;) {
        linked = false;
        own_.cpu = port::CurrentCpu();
        uintptr_t word = g_log.batch.load(std::memory_order_relaxed);
        for (int spins = 0;;) {
            if ((word & kWriter) != 0) {
                own_.next = LinesOf(word);
                own_.to_wake_count = 0;
                own_.state.store(kWaiting, std::memory_order_relaxed);
                if (g_log.batch.compare_exchange_weak(word,
                                                      reinterpret_cast<uintptr_t>(&own_) | (word & kBits),
                                                      std::memory_order_release, std::memory_order_relaxed)) {
                    linked = true;
                    break;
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
                PauseWaiting(Crowded());
                word = g_log.batch.load(std::memory_order_relaxed);
            }
        }
        if (!linked) break;
        const uint32_t state = Await(own_);
        if (state == kWritten) {
            WakeOthers(own_);
            return nullptr;
        }
        if (state == kLead && LeadHandedOver()) return TakeLines();
        // Given back (kRetry, or the role could not be taken): printed anew.
    }
    if (!TakeLogMutex(lock_)) {
        if (claimed) g_log.batch.fetch_and(~kClaim, std::memory_order_release);
        return nullptr;  // the line is dropped
    }
    own_.next = nullptr;
    cpu_ = NoteWriterCpu();  // before the first line is linked in for this writer
    if (!BecomeWriter(claimed)) {
        alone_ = true;  // a hand-over is under way: the own line only
        return batch_ = &own_;
    }
    own_pending_ = &own_;
    return TakeLines();
}

PendingLine *CommitRole::Next() {
    const int released = batch_size_;
    Release();
    batch_ = nullptr;
    if (alone_) {
        GiveLogMutex(lock_);
        return nullptr;
    }
    if (released > 0 && !Crowded()) AwaitReturns(released);
    return Leave() ? nullptr : TakeLines();
}

// Marks the lines of the batch just written (the own line needs no mark:
// its thread is here), before the mutex is given up (see LeadHandedOver).
// Their sleeping threads are woken by other threads of the batch, as a
// tree: its root is a thread that is awake where there is one, or else the
// first sleeping one, which only then costs the writer a wake-up call; each
// node wakes up to kRoomToWake others once it runs. A thread that is told
// its line is written may return at once, so a line is not read after its
// mark, and the nodes are marked from the last one up: a node is marked
// before the node that wakes it, which may run as soon as it is marked.
void CommitRole::Release() {
    PendingLine *tree[kTreeRoom];
    int nodes = 1;  // tree[0] is the awake root, when there is one
    tree[0] = nullptr;
    for (PendingLine *p = batch_; p != nullptr;) {
        PendingLine *next = p->next;
        if (p != &own_) {
            const uint32_t state = p->state.load(std::memory_order_relaxed);
            if (state == kSleeping && nodes < kTreeRoom) {
                tree[nodes++] = p;  // stays asleep until it is marked: only a writer changes it
            } else if (state == kWaiting && tree[0] == nullptr) {
                tree[0] = p;
            } else {
                // Awake, or asleep beyond the tree's room (or fallen asleep
                // just now: then woken here).
                Signal(p, kWritten);
            }
        }
        p = next;
    }
    const int root = tree[0] != nullptr ? 0 : 1;
    for (int i = root; i < nodes; ++i) {
        int count = 0;
        for (int child = root + (i - root) * PendingLine::kRoomToWake + 1;
             child < nodes && count < PendingLine::kRoomToWake; ++child) {
            tree[i]->to_wake[count++] = &tree[child]->state;
        }
        tree[i]->to_wake_count = count;
    }
    for (int i = nodes - 1; i > root; --i) tree[i]->state.store(kWritten, std::memory_order_release);
    if (root < nodes) Signal(tree[root], kWritten);
}

// The next batch for the writer: its own line (the first time) and the
// lines pending; null once the writer has left.
PendingLine *CommitRole::TakeLines() {
    for (;;) {
        ++batches_;
        int count = 0;
        PendingLine *first = TakeBatch(cpu_, &count);
        batch_size_ = count;
        if (own_pending_ != nullptr) {
            own_pending_->next = first;
            first = own_pending_;
            own_pending_ = nullptr;
        }
        if (first != nullptr) return batch_ = first;
        if (Leave()) return nullptr;
    }
}

// Threads whose lines were just written mostly print again at once. While
// fewer lines are pending than half the `released` ones, the writer waits
// for more, kLinger at most: the lines that came during the write and
// those of the threads coming back then make one batch, one write(2),
// rather than two; and a writer that found none would leave, so that the
// next line would wait for a new writer to take the mutex and write it
// alone. Many lines pending already are written at once.
void CommitRole::AwaitReturns(int released) {
    const int wanted = (released + 1) / 2;
    const auto until = std::chrono::steady_clock::now() + kLinger;
    int pending = 0;
    PendingLine *counted = nullptr;
    for (;;) {
        // Acquire: the lines are read down to the ones counted before.
        PendingLine *newest = LinesOf(g_log.batch.load(std::memory_order_acquire));
        for (PendingLine *p = newest; p != counted && pending < wanted; p = p->next) ++pending;
        counted = newest;
        if (pending >= wanted || std::chrono::steady_clock::now() >= until) return;
        CpuRelax();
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
    // Lines came meanwhile: the thread of one of them that spins on another
    // processor writes them next; where none does, the writer goes on, up
    // to kMostBatchesPerWriter, and then hands the role to the newest line
    // (a sleeping thread takes tens of microseconds to wake, and one on
    // this processor runs only once this thread lets it: every line would
    // wait for that). Lines keep being linked in while the lead takes the
    // mutex, and while kHanding is set no other thread takes them, so the
    // lead's line is still pending when it is told, after the mutex is
    // given up: a lead on this processor would otherwise find it held.
    PendingLine *lead = nullptr;
    for (PendingLine *p = LinesOf(word); p != nullptr && lead == nullptr; p = p->next) {
        if (p->cpu != cpu_ && p->state.load(std::memory_order_relaxed) == kWaiting) lead = p;
    }
    if (lead == nullptr) {
        if (batches_ < kMostBatchesPerWriter) return false;
        lead = LinesOf(word);
    }
    g_log.batch.fetch_or(kHanding, std::memory_order_acq_rel);
    g_log.writer_cpu.store(-1, std::memory_order_relaxed);
    GiveLogMutex(lock_);
    Signal(lead, kLead);
    return true;
}

// A thread told to write the pending lines (its own among them) takes the
// log mutex and the writer's role. The old writer gives the mutex up at the
// hand-over, and while kHanding is set no other thread takes the pending
// lines (a thread that holds the mutex meanwhile writes its own line
// alone), so the lines stay this thread's until it takes the role or gives
// them back. It does not wait for a mutex held elsewhere: the holder may be
// a caller that handles DebugFile and prints, whose line is among those
// pending. So when the mutex cannot be had at once, every pending line goes
// back to its thread, which prints it anew (that caller then gets the
// refusal of its relock); false then.
bool CommitRole::LeadHandedOver() {
    for (int tries = 0;; ++tries) {
        const int32_t status = SMMutexLock(lock_, 0);
        if (status == SM_STATUS_SUCCESS) {
            if (StillTheLogMutex(lock_)) {
                g_log.log_mutex_holder.Taken();
                g_log.batch.fetch_and(~kHanding, std::memory_order_acq_rel);
                cpu_ = NoteWriterCpu();
                return true;
            }
            SMMutexUnLock(lock_);
            break;
        }
        if (status != SM_STATUS_TIMEOUT || tries >= kLeadTries) break;
        PauseWaiting(Crowded());
    }
    uintptr_t word = g_log.batch.load(std::memory_order_acquire);
    while (!g_log.batch.compare_exchange_weak(word, word & kClaim, std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
    }
    for (PendingLine *p = LinesOf(word); p != nullptr;) {
        PendingLine *next = p->next;
        if (p != &own_) Signal(p, kRetry);
        p = next;
    }
    return false;
}

}  // namespace qlx::log
