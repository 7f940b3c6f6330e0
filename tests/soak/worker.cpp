#include "soak/worker.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qlx_log.h"
#include "qlx_string.h"
#include "soak/config_files.h"
#include "varnex.h"

namespace qlx::soak {
namespace {

struct Operation {
    uint32_t weight;
    void (*run)(ThreadContext &);
};

// The weighted mix: mostly prints, puts and takes, inserts and reads, as a
// service's threads make them, and the rarer calls in between. The rarest
// (switching the log, levels, DebugInit, PushLog) are spaced out further by
// the operations themselves.
constexpr Operation kMix[] = {
    {400, PrintItem},        {30, LogControl},          {4, ToggleLog},       {2, RepeatDebugInit},
    {4, ChangeLevels},       {2, PushOwnLog},           {2, ChangeTimeZone},  {120, QueuePutOp},
    {100, QueueTakeHead},    {20, QueueTakeByIdentity}, {5, QueueWalk},       {8, SideQueueCycle},
    {3, ShortLivedProducer}, {60, EventInsert},         {30, EventRead},      {1, EventDrainAndFree},
    {2, IniWriteOwn},        {4, IniReadOwn},           {4, IniReadOther},    {10, ConfigLookups},
    {2, ThreadStartOp},      {30, StringOps},           {5, HostProbes},      {15, SdoOps},
    {20, ExitCycle},         {20, ForkWhilePrinting},   {10, SignalAPrinter},
};

constexpr uint32_t TotalWeight() {
    uint32_t total = 0;
    for (const Operation &op : kMix) total += op.weight;
    return total;
}

void RunOne(ThreadContext &c) {
    uint64_t pick = c.Below(TotalWeight());
    for (const Operation &op : kMix) {
        if (pick < op.weight) {
            op.run(c);
            return;
        }
        pick -= op.weight;
    }
}

void ThreadMain(Worker &w, uint32_t thread) {
    ThreadContext c{};
    c.worker = &w;
    c.thread = thread;
    c.record = w.shared.NewRecord(w.slot, w.incarnation, thread, &c.record_index);
    if (c.record == nullptr) {
        w.shared.Report(Violation::kHarness, "no thread record left");
        return;
    }
    c.record->pthread_id.store(static_cast<uint64_t>(pthread_self()));
    c.random.seed(w.state().config.seed ^ (static_cast<uint64_t>(c.record_index) << 32) ^ 0x5eed);
    for (uint32_t q = 0; q < kMainQueues; ++q) c.producers[q] = w.queues.NewProducer(q);
    for (uint32_t k = 0; k < kKeysPerThread; ++k)
        c.ini_next[k] = w.slot_record().keys[thread][k].issued.load();
    c.prefix = sm_create();
    {
        std::lock_guard<std::mutex> guard(w.running_lock);
        w.threads[thread] = pthread_self();
        w.running[thread] = 1;
    }
    while (w.state().stop.load() == 0) RunOne(c);
    {
        std::lock_guard<std::mutex> guard(w.running_lock);
        w.running[thread] = 0;
    }
    sm_destroy(c.prefix);
}

// Wakes every taker that waits on an empty main queue.
void WakeTakers(Worker &w) {
    for (uint32_t q = 0; q < kMainQueues; ++q) QueuePut(w.queues.queue(q), Queues::Sentinel());
}

// The final drain, by this thread alone: every message put and not taken
// by identity is taken from the head, in FIFO order.
void DrainAndCheck(Worker &w) {
    for (uint32_t q = 0; q < kMainQueues; ++q) {
        MsgQueue *queue = w.queues.queue(q);
        while (QueueCount(queue) > 0) {
            void *m = nullptr;
            if (QueueGet(queue, &m) != 0) {
                w.shared.Report(Violation::kQueue, "slot %u: QueueGet failed in the final drain", w.slot);
                break;
            }
            if (Queues::IsSentinel(m)) continue;
            const TakeProblem problem = w.queues.Taken(static_cast<Message *>(m), true);
            if (!problem.empty()) w.shared.Report(Violation::kQueue, "slot %u: %s", w.slot, problem.c_str());
        }
    }
    std::string example;
    const uint64_t lost = w.queues.Unaccounted(&example);
    if (lost != 0)
        w.shared.Report(Violation::kQueue, "slot %u: %llu messages lost: %s", w.slot,
                        static_cast<unsigned long long>(lost), example.c_str());
    SlotRecord &s = w.slot_record();
    s.messages_put.fetch_add(w.queues.put());
    s.messages_taken.fetch_add(w.queues.taken());
    s.queue_checks.fetch_add(1);
}

}  // namespace

int RunWorker(Shared shared, uint32_t slot) {
    Worker w;
    w.shared = shared;
    w.slot = slot;
    w.incarnation = w.slot_record().incarnation.load();
    const RunConfig &config = w.state().config;
    const std::string dir = config.log_dir;
    w.log_path = dir + (dir.empty() || dir.back() == '/' ? "" : "/") + "/pelmora.log";
    w.ini_dir = config.ini_dir;
    ParseLevels(w.ini_levels);
    for (int i = 0; i < 13; ++i) w.levels[i].store(w.ini_levels[i]);

    DebugInit(config.log_dir);
    uint8_t *levels = GetDebugMask();
    if (levels == nullptr || std::memcmp(levels, w.ini_levels, 13) != 0)
        w.shared.Report(Violation::kLogState, "slot %u: DebugInit did not apply DebugLevels", slot);
    SMFreeMem(levels);
    if (!w.queues.Init(kMainQueues)) {
        w.shared.Report(Violation::kQueue, "slot %u: QueueInit of a main queue failed", slot);
        return 1;
    }
    if (!SwitchLogOn(w)) w.shared.Report(Violation::kLogState, "slot %u: the log did not come on", slot);

    InstallSignalPrints(w);
    w.threads.resize(config.threads);
    w.running.assign(config.threads, 0);
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < config.threads; ++t) threads.emplace_back(ThreadMain, std::ref(w), t);
    w.slot_record().ready.store(1);

    while (w.state().stop.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Takers that wait on an empty queue are woken until every thread is
    // back, and the short-lived ones have ended.
    std::atomic<bool> joined{false};
    std::thread waker([&] {
        while (!joined.load()) {
            WakeTakers(w);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (std::thread &t : threads) t.join();
    while (w.detached_threads.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    joined.store(true);
    waker.join();

    DrainAndCheck(w);
    w.queues.Destroy();
    // The records still in the event map are released only by reads
    // (freeEventMaps leaves them): a worker that ends drains the map first.
    ThreadContext last{};
    last.worker = &w;
    EventDrainAndFree(last);
    DebugExit();
    return 0;
}

}  // namespace qlx::soak
