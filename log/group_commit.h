// Group commit of log lines: threads that print at the same moment have
// their lines written together, in one write(2), by one of them.
//
// Every line is formatted by its own thread before it comes here. Then:
// - When no thread is writing, the thread takes the log mutex and writes
//   its line itself at once: a thread that prints alone pays for no batch.
// - While a writer holds the log mutex, an arriving thread only links its
//   line into the pending batch (one compare-and-swap) and waits, spinning
//   briefly and then sleeping on a futex word of its own.
// - The writer takes the whole pending batch (one exchange), hands it to
//   the sink, which writes it, and only then marks each of its lines
//   written and wakes those threads that sleep. So a print returns only
//   after a write(2) that holds its line has returned, and a line that a
//   print has returned for survives the process being killed.
// - Lines that came meanwhile make the next batch. After a few batches the
//   writer hands the role on to one of the waiting threads, so that no
//   thread keeps writing for others for long.
// The sink runs under the log mutex and stamps the time into each line as
// it writes it, so the file's order is the order of the times.
//
// A writer is always a thread that holds the log mutex, and a line is only
// linked in while a writer exists: a caller that holds the log mutex itself
// (to handle DebugFile) and prints finds no writer, asks for the mutex and
// gets its refusal, as without group commit; it never waits for a writer
// that waits for it.
#ifndef QLX_LOG_GROUP_COMMIT_H
#define QLX_LOG_GROUP_COMMIT_H

#include <atomic>
#include <cstdint>

namespace qlx::log {

class LogLine;

// A line on its way into the file; lives on its thread's stack.
struct PendingLine {
    LogLine *line = nullptr;
    PendingLine *next = nullptr;  // the next line to write, once handed to the sink
    std::atomic<uint32_t> state{0};
};

// Writes the lines from `first` on, in that order (follow `next`), under
// the log mutex. A line it cannot write is dropped; either way the line is
// done when it returns.
using LineSink = void (*)(PendingLine *first);

// Has `line` written through `sink` under the log mutex `lock`, alone or in
// a batch with lines of other threads; returns once it is written (or
// dropped, when the log mutex cannot be taken). A line that must be written
// by its own thread (LogLine::in_stream) is never written by another one.
void CommitLine(uint32_t lock, LogLine &line, LineSink sink);

}  // namespace qlx::log

#endif  // QLX_LOG_GROUP_COMMIT_H
