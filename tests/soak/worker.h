// A worker process of the soak: T threads, each drawing operations of every
// exported family from a weighted mix until the supervisor says stop.
//
// What a thread records, it records only of its own returned calls, and
// only what it can know: a print is owed to the file when the log was on,
// the level passed and the disk was not being filled for the whole call.
// The log's state and levels change while others print (DebugToggle,
// SetDebugMask, DebugInit), so every change is bracketed by a generation
// counter that is odd while it is under way, and a print that saw the
// counter move counts as "may appear".
#ifndef QLX_TESTS_SOAK_WORKER_H
#define QLX_TESTS_SOAK_WORKER_H

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <vector>

#include "qlx_types.h"
#include "soak/message_pool.h"
#include "soak/shared_state.h"

namespace qlx::soak {

inline constexpr uint32_t kMainQueues = kMinThreads;

// The process's state, shared by its threads.
struct Worker {
    Shared shared;
    uint32_t slot = 0;
    uint32_t incarnation = 0;
    std::string log_path;  // DebugPath as DebugInit makes it
    std::string ini_dir;
    // Odd while a thread switches the log off and on again.
    std::atomic<uint64_t> log_generation{1};
    // Odd while a thread changes the levels (SetDebugMask, DebugInit).
    std::atomic<uint64_t> mask_generation{0};
    std::mutex mask_change;           // one level change at a time
    std::atomic<uint8_t> levels[13];  // what the levels are while mask_generation is even
    uint8_t ini_levels[13];           // what DebugInit sets them to
    // Keeps the map's drain and free apart from inserts, so that no record
    // is dropped unread (freeEventMaps does not release them).
    std::shared_mutex event_map;
    Queues queues;
    std::atomic<uint32_t> detached_threads{0};  // SSThreadStart and short-lived producers still running
    // The worker threads, and which of them still run (for SignalAPrinter).
    std::mutex running_lock;
    std::vector<pthread_t> threads;
    std::vector<uint8_t> running;

    SlotRecord &slot_record() const { return shared.state().slots[slot]; }
    SharedState &state() const { return shared.state(); }
    void Count(Family family) const { slot_record().ops[static_cast<uint32_t>(family)].fetch_add(1); }
};

// One worker thread.
struct ThreadContext {
    Worker *worker;
    uint32_t thread;
    uint32_t record_index;
    ThreadRecord *record;
    std::mt19937_64 random;
    ProducerState *producers[kMainQueues];
    sm_string prefix;  // the dump prefix handle
    uint64_t ini_next[kKeysPerThread];

    uint64_t Below(uint64_t n) { return n == 0 ? 0 : random() % n; }
    bool OneIn(uint64_t n) { return Below(n) == 0; }
};

// The mix's operations, by family (ops_*.cpp).
void PrintItem(ThreadContext &c);
void LogControl(ThreadContext &c);
void ToggleLog(ThreadContext &c);
void RepeatDebugInit(ThreadContext &c);
void ChangeLevels(ThreadContext &c);
void PushOwnLog(ThreadContext &c);
void ChangeTimeZone(ThreadContext &c);
void QueuePutOp(ThreadContext &c);
void QueueTakeHead(ThreadContext &c);
void QueueTakeByIdentity(ThreadContext &c);
void QueueWalk(ThreadContext &c);
void SideQueueCycle(ThreadContext &c);
void ShortLivedProducer(ThreadContext &c);
void EventInsert(ThreadContext &c);
void EventRead(ThreadContext &c);
void EventDrainAndFree(ThreadContext &c);
void IniWriteOwn(ThreadContext &c);
void IniReadOwn(ThreadContext &c);
void IniReadOther(ThreadContext &c);
void ConfigLookups(ThreadContext &c);
void ThreadStartOp(ThreadContext &c);
void StringOps(ThreadContext &c);
void HostProbes(ThreadContext &c);
void SdoOps(ThreadContext &c);
// Faults of the log's own calls, each with its option (ops_log_faults.cpp).
void ExitCycle(ThreadContext &c);
void ForkWhilePrinting(ThreadContext &c);
void SignalAPrinter(ThreadContext &c);
void InstallSignalPrints(Worker &w);

// Set while the thread is inside one of the log's print calls, for the
// handler of SignalAPrinter: a handler that prints while its thread is
// anywhere else (inside malloc, or the C library's time-zone lock) may
// deadlock in the C library, whatever the log does. Inside a print the log
// drops the handler's line.
class InPrint {
public:
    InPrint() { active = 1; }
    ~InPrint() { active = 0; }
    InPrint(const InPrint &) = delete;
    InPrint &operator=(const InPrint &) = delete;
    static inline thread_local volatile sig_atomic_t active = 0;
};

// The time zones ChangeTimeZone switches between (POSIX TZ texts, no zone
// file needed) and their offsets east of UTC in seconds.
inline constexpr const char *kZones[] = {"UTC0", "QLX-05:30", "QLY+08", "QLZ-13"};
inline constexpr long kZoneOffsets[] = {0, 19800, -28800, 46800};

// True for one caller in each period of `spacing` ns (the last one's
// moment in `last`): spaces out the rarer operations.
bool Spaced(std::atomic<int64_t> &last, int64_t spacing);

// Holds SharedState::switch_lock (robust: a killed holder does not keep it).
class SwitchLock {
public:
    explicit SwitchLock(SharedState &s);
    ~SwitchLock();
    SwitchLock(const SwitchLock &) = delete;
    SwitchLock &operator=(const SwitchLock &) = delete;

private:
    pthread_mutex_t *lock_;
};

// Waits until the supervisor holds the file at the log path (or there is
// none): a switch-on then never finds the file unheld, so it never empties
// lines that other processes wrote. False when it does not come.
bool SupervisorHoldsLog(Worker &w);

// The switch-on of a worker's log under the supervisor's rules (see
// SharedState::switch_lock): false when the log did not come on.
bool SwitchLogOn(Worker &w);

// The values the workers' INI keys hold: "<section>", "t<thread>k<key>".
inline constexpr char kIniSection[] = "soak";
std::string IniKey(uint32_t slot, uint32_t thread, uint32_t key);

// The worker process's main (after the shared memory is mapped).
int RunWorker(Shared shared, uint32_t slot);

}  // namespace qlx::soak

#endif
