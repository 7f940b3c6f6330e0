// The log family in a worker: prints of every kind, the levels, the switch,
// repeated start-ups and the log's own PushLog.
#include <errno.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <climits>
#include <cstring>
#include <string>

#include "common/process_memory.h"
#include "qlx_log.h"
#include "qlx_sdo.h"
#include "qlx_string.h"
#include "soak/line_code.h"
#include "soak/sdo_sets.h"
#include "soak/worker.h"
#include "varnex.h"

namespace qlx::soak {
namespace {

// PushLogs of the log file stay this far apart across all workers, and the
// supervisor's growths keep their distance from them (last_move_ns), so that
// every process follows a move (within its next 1024 lines) before the file
// it lags on could be shifted out as the oldest backup.
constexpr int64_t kPushSpacingNs = 3000000000;
constexpr int64_t kMoveSpacingNs = 250000000;
// A process switches its log off and on, and changes its levels, at most
// this often: the lines printed meanwhile cannot be owed to the file.
constexpr int64_t kToggleSpacingNs = 250000000;
constexpr int64_t kLevelSpacingNs = 100000000;
constexpr int64_t kInitSpacingNs = 1000000000;

bool Even(uint64_t v) {
    return (v & 1) == 0;
}

std::atomic<int64_t> g_last_toggle{0};
std::atomic<int64_t> g_last_levels{0};
std::atomic<int64_t> g_last_init{0};
std::atomic<int64_t> g_last_zone{0};
constexpr int64_t kZoneSpacingNs = 3000000000;

// A print goes ahead only while the bytes printed are within the run's pace
// (time not used is saved up for a burst of at most kBurstNs); otherwise
// the thread turns to its other operations, which keep their pace.
constexpr int64_t kBurstNs = 50000000;
// What a dump's lines cost, about.
constexpr uint64_t kDumpBytes = 2000;

bool WithinPace(SharedState &s, uint64_t bytes) {
    const uint64_t rate = s.config.log_bytes_per_second;
    if (rate == 0) return true;
    const int64_t cost = static_cast<int64_t>(bytes * 1000000000 / rate);
    const int64_t now = NowNs();
    int64_t budget = s.print_budget_ns.load();
    if (budget < now - kBurstNs) s.print_budget_ns.compare_exchange_strong(budget, now - kBurstNs);
    if (s.print_budget_ns.fetch_add(cost) + cost <= now) return true;
    s.print_budget_ns.fetch_sub(cost);
    return false;
}

}  // namespace

// True when at most one thread of the process passes in each period.
bool Spaced(std::atomic<int64_t> &last, int64_t spacing) {
    const int64_t now = NowNs();
    int64_t before = last.load();
    return now - before >= spacing && last.compare_exchange_strong(before, now);
}

SwitchLock::SwitchLock(SharedState &s) : lock_(&s.switch_lock) {
    if (pthread_mutex_lock(lock_) == EOWNERDEAD) pthread_mutex_consistent(lock_);
}

SwitchLock::~SwitchLock() {
    pthread_mutex_unlock(lock_);
}

// Waits until the supervisor holds the file at the log path (or there is
// none): a switch-on then never finds the file unheld, so it never empties
// lines that other processes wrote.
// How long a worker waits for the supervisor to take up a new log file: a
// sanitizer build on two cores can keep the supervisor from it for more
// than ten seconds.
constexpr int64_t kTakeUpNs = (qlx::test::kRssMeaningful ? 10 : 60) * 1000000000LL;

bool SupervisorHoldsLog(Worker &w) {
    struct stat st {};
    for (const int64_t give_up = NowNs() + kTakeUpNs; NowNs() < give_up && !w.state().stop.load();) {
        if (stat(w.log_path.c_str(), &st) != 0) {
            if (errno == ENOENT) return true;
        } else if (static_cast<uint64_t>(st.st_ino) == w.state().held_ino.load() &&
                   static_cast<uint64_t>(st.st_dev) == w.state().held_dev.load()) {
            return true;
        }
        usleep(500);
    }
    if (w.state().stop.load()) return false;
    w.shared.Report(Violation::kHarness,
                    "slot %u: the supervisor did not take up the log file (inode %llu there, %llu held; the "
                    "holder in phase %u for %lld ms)",
                    w.slot, static_cast<unsigned long long>(st.st_ino),
                    static_cast<unsigned long long>(w.state().held_ino.load()), w.state().holder_phase.load(),
                    static_cast<long long>((NowNs() - w.state().holder_phase_ns.load()) / 1000000));
    return false;
}

void DumpItem(ThreadContext &c, const Item &item, uint64_t number) {
    static thread_local DumpSet cached;
    if (cached.set() == 0) cached.Build(c.worker->state().config);
    if (item.plain_dump) {
        // PrintPropertySet's lines carry no prefix of the caller's, so they
        // cannot be told from other dumps: only the passphrase scan and the
        // lines' shape check them.
        PrintPropertySet(item.module, item.level, cached.set());
        return;
    }
    const std::string prefix = DumpPrefix(c.record_index, number);
    sm_sprintf(c.prefix, "%s", prefix.c_str());
    PrintPropertySet2(item.module, item.level, cached.set(), c.prefix);
    if (*c.prefix != prefix)
        c.worker->shared.Report(Violation::kDump, "the dump did not give its prefix back");
}

void PrintItem(ThreadContext &c) {
    Worker &w = *c.worker;
    ThreadRecord &r = *c.record;
    const uint64_t number = r.issued.load(std::memory_order_relaxed);
    const Item item = DescribeItem(w.state().config, c.record_index, number);
    if (!WithinPace(w.state(), item.kind == ItemKind::kDump ? kDumpBytes : item.length)) return;
    // Only a trickle of prints while the checker is behind: the log's own
    // rotation, which no gate of the run holds back, would otherwise shift
    // out files that the checker has not read yet (see
    // SharedState::files_seen). Not none: a worker follows a moved file
    // only when it prints, and the checker waits until no worker has the
    // file open.
    if (UncheckedFiles(w.state()) >= kMaxUncheckedFiles && !c.OneIn(16)) return;
    r.issued.store(number + 1, std::memory_order_release);
    w.slot_record().printed.fetch_add(1, std::memory_order_relaxed);

    const uint64_t log_before = w.log_generation.load();
    const uint64_t mask_before = w.mask_generation.load();
    const uint64_t full_before = w.state().full_generation.load();
    uint8_t levels[13];
    for (int i = 0; i < 13; ++i) levels[i] = w.levels[i].load();
    const bool passes = Passes(item, levels);

    if (item.kind == ItemKind::kDump) {
        DumpItem(c, item, number);
        w.Count(Family::kDump);
    } else {
        const std::string message = ItemMessage(item, c.record_index, number);
        const char *format = item.newline_in_format ? "%s\n" : "%s";
        InPrint in_print;
        switch (item.kind) {
            case ItemKind::kPrint:
                DebugPrint(format, message.c_str());
                break;
            case ItemKind::kPrint2:
                DebugPrint2(item.module, item.level, format, message.c_str());
                break;
            default:
                // A fatal line ends with its own newline: "%s\n" would add an
                // empty line.
                FatalErrorPrint(item.module, "%s", message.c_str());
                break;
        }
        w.Count(Family::kPrint);
    }

    const int32_t state = GetDebugState();  // before the generations are read again
    const bool certain = log_before == w.log_generation.load() && Even(log_before) &&
                         mask_before == w.mask_generation.load() && Even(mask_before) &&
                         full_before == w.state().full_generation.load() && Even(full_before);
    ItemClass cls = ItemClass::kMay;
    if (certain) cls = passes ? ItemClass::kMust : ItemClass::kMustNot;
    w.shared.SetClass(r, number, cls);
    if (cls == ItemClass::kMust) {
        r.owed.fetch_add(1, std::memory_order_relaxed);
        r.last_must_ns.store(NowNs(), std::memory_order_relaxed);
    }
    if (certain && state != 1)
        w.shared.Report(Violation::kLogState, "slot %u: GetDebugState is %d while the log is on", w.slot,
                        state);
}

void LogControl(ThreadContext &c) {
    Worker &w = *c.worker;
    w.Count(Family::kLogControl);
    switch (c.Below(5)) {
        case 0: {
            const uint32_t module = static_cast<uint32_t>(c.Below(16));
            if (std::strcmp(GetModuleName(module), TagOf(module)) != 0)
                w.shared.Report(Violation::kLogState, "GetModuleName(%u) is %s", module,
                                GetModuleName(module));
            break;
        }
        case 1: {
            // The size word is only written: a PATH_MAX buffer always holds
            // the path, whatever the word held before.
            char buffer[PATH_MAX];
            uint32_t size = c.Below(2) != 0 ? 0 : 3;
            const int32_t rc = GetDebugLogPath(buffer, &size);
            if (rc != 0 || w.log_path != buffer || size != w.log_path.size() + 1)
                w.shared.Report(Violation::kLogState, "GetDebugLogPath gave %d, size %u, \"%.200s\"", rc,
                                size, rc == 0 ? buffer : "");
            break;
        }
        case 2: {
            sm_string path = sm_create();
            const int32_t rc = GetDebugLogPath2(path);
            if (rc != 0 || *path != w.log_path)
                w.shared.Report(Violation::kLogState, "GetDebugLogPath2 gave %d, \"%.200s\"", rc,
                                path->c_str());
            sm_destroy(path);
            break;
        }
        case 3: {
            const uint64_t before = w.mask_generation.load();
            uint8_t shadow[13];
            for (int i = 0; i < 13; ++i) shadow[i] = w.levels[i].load();
            uint8_t *levels = GetDebugMask();
            if (levels == nullptr) {
                w.shared.Report(Violation::kLogState, "GetDebugMask gave null");
                break;
            }
            if (Even(before) && before == w.mask_generation.load() && std::memcmp(levels, shadow, 13) != 0)
                w.shared.Report(Violation::kLogState, "GetDebugMask differs from the levels last set");
            SMFreeMem(levels);
            break;
        }
        default: {
            const uint64_t before = w.log_generation.load();
            const int32_t state = GetDebugState();
            if (Even(before) && before == w.log_generation.load() && state != 1)
                w.shared.Report(Violation::kLogState, "GetDebugState is %d while the log is on", state);
            break;
        }
    }
}

bool SwitchLogOn(Worker &w) {
    SwitchLock lock(w.state());
    if (!SupervisorHoldsLog(w)) return false;
    DebugToggle();
    const bool on = GetDebugState() == 1;
    if (on) w.log_generation.fetch_add(1);
    return on;
}

void ToggleLog(ThreadContext &c) {
    Worker &w = *c.worker;
    if (!Spaced(g_last_toggle, kToggleSpacingNs)) return;
    SwitchLock lock(w.state());
    if (w.state().stop.load()) return;
    w.Count(Family::kLogControl);
    w.slot_record().toggles.fetch_add(1);
    w.log_generation.fetch_add(1);  // odd: lines meanwhile may be dropped
    if (GetDebugState() == 1) DebugToggle();
    if (GetDebugState() != 0) w.shared.Report(Violation::kLogState, "DebugToggle did not switch the log off");
    sched_yield();                       // prints meet the log off
    if (!SupervisorHoldsLog(w)) return;  // stays odd: nothing more of this process is owed to the file
    for (int attempt = 0; attempt < 3 && GetDebugState() != 1; ++attempt) {
        DebugToggle();
        if (GetDebugState() != 1) usleep(10000);
    }
    if (GetDebugState() != 1) {
        w.shared.Report(Violation::kLogState, "slot %u: DebugToggle did not switch the log on again", w.slot);
        return;
    }
    w.log_generation.fetch_add(1);
}

void RepeatDebugInit(ThreadContext &c) {
    Worker &w = *c.worker;
    if (!Spaced(g_last_init, kInitSpacingNs)) return;
    w.Count(Family::kLogControl);
    std::lock_guard<std::mutex> guard(w.mask_change);
    w.mask_generation.fetch_add(1);
    DebugInit(w.state().config.log_dir);  // the levels go back to the INI file's
    for (int i = 0; i < 13; ++i) w.levels[i].store(w.ini_levels[i]);
    w.mask_generation.fetch_add(1);
    if (mutex == 0) w.shared.Report(Violation::kLogState, "a repeated DebugInit left no log mutex");
}

void ChangeLevels(ThreadContext &c) {
    Worker &w = *c.worker;
    if (!Spaced(g_last_levels, kLevelSpacingNs)) return;
    w.Count(Family::kLogControl);
    uint8_t levels[13];
    for (uint8_t &l : levels) l = static_cast<uint8_t>(c.OneIn(4) ? c.Below(3) : 2 + c.Below(4));
    // The library's own queue lines (module 0, level 2) are most of the
    // log's lines whenever they pass: only now and then.
    if (!c.OneIn(8)) levels[0] = static_cast<uint8_t>(c.Below(2));
    if (c.OneIn(4)) std::memcpy(levels, w.ini_levels, sizeof levels);
    std::lock_guard<std::mutex> guard(w.mask_change);
    w.mask_generation.fetch_add(1);
    SetDebugMask(levels);
    for (int i = 0; i < 13; ++i) w.levels[i].store(levels[i]);
    w.mask_generation.fetch_add(1);
}

void PushOwnLog(ThreadContext &c) {
    Worker &w = *c.worker;
    // Only a file the supervisor has taken up is moved: one moved before it
    // could be kept would go unchecked.
    struct stat st;
    if (stat(w.log_path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_ino) != w.state().held_ino.load() ||
        static_cast<uint64_t>(st.st_dev) != w.state().held_dev.load())
        return;
    // Nor while a growth's rotation may still come (see the supervisor).
    if (NowNs() - w.state().last_move_ns.load() < kMoveSpacingNs) return;
    if (UncheckedFiles(w.state()) >= kMaxUncheckedFiles) return;
    if (!Spaced(w.state().last_push_ns, kPushSpacingNs)) return;
    w.state().last_move_ns.store(NowNs());
    w.Count(Family::kLogControl);
    // Eight backups, as the log's own rotation keeps: fewer would remove a
    // backup from the middle of what the log keeps.
    const int32_t rc = PushLog(w.log_path.c_str(), 8);
    w.slot_record().push_logs.fetch_add(1);
    if (rc != 0) w.shared.Report(Violation::kLogState, "PushLog of the log file gave %d", rc);
}

// An operator's change of the time zone while the process runs: the log's
// once-a-second refresh follows TZ. glibc's setenv replaces the entry's
// pointer and keeps the old text, so a getenv on another thread reads one
// whole value or the other.
void ChangeTimeZone(ThreadContext &c) {
    Worker &w = *c.worker;
    if (w.state().config.fault_tz == 0 || !Spaced(g_last_zone, kZoneSpacingNs)) return;
    w.Count(Family::kLogControl);
    setenv("TZ", kZones[c.Below(sizeof kZones / sizeof kZones[0])], 1);
}

}  // namespace qlx::soak
