// Group commit of log lines: threads that print at the same moment have
// their lines written together, in one write(2), by one of them. Each line
// is formatted by its own thread first.
// - A thread that prints while nobody writes takes the log mutex and writes
//   its own line at once: printing alone costs no batch.
// - While a writer holds the log mutex, other threads link their lines into
//   the pending batch (one compare-and-swap) and wait: a spin while the
//   writer runs on another processor and the waiting threads fit on the
//   processors, then a futex word of their own. A thread that shares a
//   processor with the writer, or with other waiting threads, would only
//   keep them from running: it spins little or not at all.
// - The writer takes the whole batch (one exchange) and writes it, stamping
//   each line's time as it goes, so the file's order is the order of the
//   times; then it marks the lines written. A print returns only after a
//   write(2) holding its line has returned, so the line survives the
//   process being killed.
// - Threads that sleep are woken at once, but not by the writer, whose next
//   batch would wait for each call: a thread of the batch that is awake
//   wakes some, and each woken one wakes some more (a tree of a few levels).
//   Only when all of a batch sleep does the writer make one call, for the
//   root of that tree.
// - When few lines came during the write, the writer waits a moment for the
//   threads it has just released, which mostly print again at once, so that
//   their lines share the next write(2) instead of needing one more.
// - After a few batches the writer hands its role to a waiting thread that
//   spins on another processor (where none does, it goes on a while). Lines
//   are linked in all the while, so no thread queues on the mutex behind
//   the new writer; a thread handed the role that cannot take the mutex at
//   once gives the pending lines back to their threads, which print them
//   anew.
//
// Lines are linked in only while a writer (which holds the log mutex)
// exists or one is being handed the role. A caller that holds the log mutex
// itself (to handle DebugFile) and prints finds no writer and gets the
// mutex's refusal, as without group commit; or, when it took the mutex
// during a hand-over, its line is given back (the new writer cannot take
// the mutex) and then refused. It never waits for a writer that waits for
// it.
#ifndef QLX_LOG_GROUP_COMMIT_H
#define QLX_LOG_GROUP_COMMIT_H

#include <atomic>
#include <cstdint>

#include "log/log_state.h"

namespace qlx::log {

class LogLine;

// A line on its way into the file; lives on its thread's stack.
struct PendingLine {
    static constexpr int kRoomToWake = 4;

    LogLine *line = nullptr;
    PendingLine *next = nullptr;  // the next line to write, once in a batch
    std::atomic<uint32_t> state{0};
    int cpu = -1;  // where its thread ran when it linked the line in
    // The words of sleeping threads whose lines were written with this one,
    // which this line's thread wakes once it is told that its line is
    // written; set by the writer before it tells so.
    int to_wake_count = 0;
    std::atomic<uint32_t> *to_wake[kRoomToWake];
};

// A thread's part in the group commit of its line, for the scope of one
// print:
//
//   CommitRole role(lock, line);
//   for (PendingLine *batch = role.First(); batch != nullptr; batch = role.Next())
//       ... write the lines from batch on, in that order (follow `next`) ...
//
// First() gives a batch only to a thread that then holds the log mutex and
// is the writer; null means the line was written by another thread (or
// dropped: the log mutex could not be taken), and the print is done. Each
// batch is written by the caller before it asks for the Next(), which marks
// that batch written, and gives null once the writer has left its role and
// the log mutex. A line that cannot be written is dropped by the caller;
// either way it is done once the next batch is asked for.
//
// The caller writes in its own frame, not through a callback: every frame
// live across the write(2) costs a mispredicted return (some 10 ns) on hosts
// that refill the return predictor on each return from the kernel.
class CommitRole {
public:
    // `lock`: the log mutex; `line`: the thread's own, formatted line. A
    // line that must be written by its own thread (LogLine::in_stream) is
    // never written by another one.
    CommitRole(uint32_t lock, LogLine &line) : lock_(lock) { own_.line = &line; }
    CommitRole(const CommitRole &) = delete;
    CommitRole &operator=(const CommitRole &) = delete;

    // A batch only with the log mutex held (the analysis learns it from the
    // null test of the result); Next() is the writer's.
    PendingLine *First() QLX_TRY_ACQUIRE(true, kLogMutex);
    PendingLine *Next() QLX_REQUIRES(kLogMutex);

private:
    PendingLine *TakeLines();
    bool Leave();
    bool LeadHandedOver() QLX_TRY_ACQUIRE(true, kLogMutex);
    void Release();
    void AwaitReturns(int released);

    uint32_t lock_;
    PendingLine own_;
    PendingLine *own_pending_ = nullptr;  // the own line, not yet in a batch
    PendingLine *batch_ = nullptr;        // the batch being written
    int batch_size_ = 0;                  // its lines
    int batches_ = 0;
    int cpu_ = -1;        // where the writer runs
    bool alone_ = false;  // holds the mutex during a hand-over: writes the own line only
};

}  // namespace qlx::log

#endif  // QLX_LOG_GROUP_COMMIT_H
