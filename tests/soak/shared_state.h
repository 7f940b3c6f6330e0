// What the soak's processes share: the run's settings, the switches the
// supervisor sets (stop, disk full, the log file it holds), and what every
// worker thread records of its own returned calls. It lives in one shared
// memory object that the supervisor makes and every worker maps, so that a
// worker killed with SIGKILL leaves its record behind for the final check.
#ifndef QLX_TESTS_SOAK_SHARED_STATE_H
#define QLX_TESTS_SOAK_SHARED_STATE_H

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qlx::soak {

inline constexpr uint32_t kMaxProcesses = 16;
inline constexpr uint32_t kMaxThreads = 32;
// A worker's first threads are the head takers of its main queues.
inline constexpr uint32_t kMinThreads = 2;
// Thread records: one per thread of each incarnation of a worker.
inline constexpr uint32_t kMaxRecords = 1u << 16;
// The classes of a thread's print items, two bits each, in chunks.
inline constexpr uint32_t kChunkItems = 1u << 20;
inline constexpr uint32_t kChunksPerRecord = 512;
inline constexpr uint32_t kMaxChunks = 1u << 14;
// INI keys each worker thread writes and reads back.
inline constexpr uint32_t kKeysPerThread = 3;
inline constexpr uint32_t kExamplesPerKind = 4;
// See SharedState::files_seen.
inline constexpr uint32_t kMaxUncheckedFiles = 4;
inline constexpr size_t kViolationText = 400;

// What became of a print item once its call returned. A worker thread
// knows whether the log was certainly on, the level certainly passing and
// the disk certainly not being filled for the whole call; only then is the
// line owed to the file (kMust) or owed never to appear (kMustNot).
enum class ItemClass : uint8_t {
    kUnreturned = 0,  // never returned (in flight at a kill) or never issued
    kMust = 1,
    kMay = 2,
    kMustNot = 3,
};

// The families whose operations are counted for the table.
enum class Family : uint32_t {
    kPrint,
    kLogControl,
    kDump,
    kQueue,
    kEvents,
    kConfig,
    kThreadStart,
    kStrings,
    kSdo,
    kCount,
};
const char *FamilyName(Family family);

// Each kind of violation is counted; the first texts are kept.
enum class Violation : uint32_t {
    kLineLost,
    kLineDuplicated,
    kLineOutOfOrder,
    kLineTorn,
    kLineFiltered,  // a line the levels or the log state should have kept out
    kLineMalformed,
    kDump,
    kPassphrase,
    kQueue,
    kEvents,
    kIni,
    kConfig,
    kLogState,
    kStrings,
    kSdo,
    kGrowth,
    kCrash,
    kSanitizer,
    kHang,
    kHarness,
    kKilledFragment,  // a killed writer's cut line glued to the next
    kFullDiskTear,    // a line torn on a full disk
    kCount,
};
const char *ViolationName(Violation kind);

struct ThreadRecord {
    std::atomic<uint32_t> used;  // 1 once the slot, incarnation and thread are set
    uint32_t slot;
    uint32_t incarnation;
    uint32_t thread;
    std::atomic<uint64_t> pthread_id;                // the T: field its lines carry
    std::atomic<uint64_t> issued;                    // print items begun
    std::atomic<int64_t> last_must_ns;               // CLOCK_MONOTONIC of its last owed line's return
    std::atomic<uint64_t> owed;                      // items of class kMust
    std::atomic<uint32_t> chunks[kChunksPerRecord];  // chunk index + 1; 0: none yet
};

struct IniKeyRecord {
    std::atomic<uint64_t> issued;  // the highest value a write was begun with
    std::atomic<uint64_t> acked;   // the highest value whose write returned 0
};

struct SlotRecord {
    std::atomic<uint32_t> incarnation;
    std::atomic<int32_t> pid;
    std::atomic<uint32_t> ready;  // the worker's log is on and its threads run
    std::atomic<uint64_t> ops[static_cast<uint32_t>(Family::kCount)];
    std::atomic<uint64_t> messages_put;
    std::atomic<uint64_t> messages_taken;
    std::atomic<uint64_t> queue_checks;  // clean drains at a worker's end
    std::atomic<uint64_t> push_logs;
    std::atomic<uint64_t> printed;  // print items begun by all incarnations
    std::atomic<uint64_t> toggles;
    IniKeyRecord keys[kMaxThreads][kKeysPerThread];
};

struct ViolationRecord {
    std::atomic<uint32_t> ready;
    char text[kViolationText];
};

// Settings every process reads.
struct RunConfig {
    uint64_t seed;
    uint32_t processes;
    uint32_t threads;
    uint32_t fault_tz;
    uint32_t fault_kill;
    uint32_t fault_full;
    uint32_t fault_rotate;
    // Faults of the log's own calls (options.h).
    uint32_t long_fatal_lines;  // fatal lines beyond the stream's buffer
    uint32_t fault_exit_cycles;
    uint32_t fault_fork_prints;
    uint32_t fault_signal_prints;
    // The workers' prints together write about this many message bytes a
    // second at most, so that the checker keeps up and the disk is spared.
    uint64_t log_bytes_per_second;
    char log_dir[512];
    char ini_dir[512];
    char passphrases[3][64];
};

struct SharedState {
    uint64_t magic;
    RunConfig config;
    std::atomic<uint32_t> stop;
    // Odd while the supervisor fills the log's disk, until it has freed it.
    std::atomic<uint64_t> full_generation;
    // The log file the supervisor holds open (with a shared flock), so that
    // no worker's switch-on ever finds the file unheld and empties it.
    std::atomic<uint64_t> held_dev;
    std::atomic<uint64_t> held_ino;
    // Where the holder is (LogHolder::Phase) and since when, for a worker
    // that waits too long for it to take a file up.
    std::atomic<uint32_t> holder_phase;
    std::atomic<int64_t> holder_phase_ns;
    // The last move of the log file (a growth that makes it rotate, or a
    // PushLog), and the last PushLog, so that moves stay apart.
    std::atomic<int64_t> last_move_ns;
    std::atomic<int64_t> last_push_ns;
    // The files that stood at the log path and wait for the checker. No
    // move is made while kMaxUncheckedFiles wait: a file eight moves old is
    // the oldest backup, which the log's next rotation sets aside and cuts
    // down (the archive's hard link keeps the file, not its bytes), so a
    // checker that slow builds leave behind would find lines gone that the
    // log removed on purpose.
    // Counted as they happen (the holder's take-up of each file, the
    // checker's end of each), not once per round of the checker: a round
    // that checks a long backlog must not leave the count of files waiting
    // as it was when the round began.
    std::atomic<uint32_t> files_seen;
    std::atomic<uint32_t> files_checked;
    // The prints' pace (see RunConfig::log_bytes_per_second): the moment up
    // to which the bytes printed so far are paid for.
    std::atomic<int64_t> print_budget_ns;
    // Held across a worker's DebugToggle off/on and the first switch-on of
    // a worker, and by the supervisor while it kills one (robust, shared).
    pthread_mutex_t switch_lock;
    std::atomic<uint32_t> records_used;
    std::atomic<uint32_t> chunks_used;
    std::atomic<uint32_t> violation_counts[static_cast<uint32_t>(Violation::kCount)];
    ViolationRecord violations[static_cast<uint32_t>(Violation::kCount)][kExamplesPerKind];
    SlotRecord slots[kMaxProcesses];
    ThreadRecord records[kMaxRecords];
};

// The files that stood at the log path and wait for the checker.
inline uint32_t UncheckedFiles(const SharedState &s) {
    return s.files_seen.load() - s.files_checked.load();
}

// The shared object: made by the supervisor (Create) and mapped by a worker
// from the descriptor it inherits (Attach).
class Shared {
public:
    static Shared Create();
    static Shared Attach(int fd);
    int fd() const { return fd_; }
    SharedState &state() const { return *state_; }

    // A new thread record, or null when all are used.
    ThreadRecord *NewRecord(uint32_t slot, uint32_t incarnation, uint32_t thread, uint32_t *index) const;
    ThreadRecord &record(uint32_t index) const { return state_->records[index]; }
    // Sets and reads the class of a thread's print item.
    void SetClass(ThreadRecord &record, uint64_t item, ItemClass value) const;
    ItemClass GetClass(const ThreadRecord &record, uint64_t item) const;

    // Counts a violation and keeps the text of the first few of each kind.
    void Report(Violation kind, const char *format, ...) const __attribute__((format(printf, 3, 4)));

private:
    uint8_t *ChunkBytes(uint32_t chunk) const;

    int fd_ = -1;
    SharedState *state_ = nullptr;
    uint8_t *chunks_ = nullptr;
};

// CLOCK_MONOTONIC in nanoseconds.
int64_t NowNs();

}  // namespace qlx::soak

#endif
