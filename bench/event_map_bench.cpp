// Reading the event map back by index, as a module drains it.
// - ReadInDrain/n: one read of a drain by the indexes 0, 1, 2, ... over a
//   map of n keys, from the middle of the drain on (index n/2, n/2 + 1, ...,
//   the positions n/2, n/2 - 1, ...; the map is refilled, untimed, when the
//   drain ends). Compare n = 10^2, 10^4 and 10^6 with each other: a read
//   whose cost does not grow with n gives ratios near 1.
// - ReadPrintsOnly: the six standard-output lines of one read alone, the
//   floor under every read.
// - Drain/n/order: a whole drain of n entries, by the indexes 0 .. n - 1
//   (order 0) or n .. 1 (order 1); one iteration is one drain.
// - InsertsAfterFree/n/records/clear/nexus: the first 100 new-key inserts
//   after a map of n entries, filled by inserts, was emptied, timed
//   together (the slowest one and the emptying itself as counters).
//   records 0: every record was released before by the bench; 1: none was
//   (the bench frees them after the timed part); 2: a drain by reads
//   released them, as a module does. clear 0: freeEventMaps empties the
//   map; 1: the bench clears `events` itself first, which hands every node
//   back to the C++ heap at once, as freeEventMaps did before: the
//   library's before in the same run. nexus 0: short texts; 1: 100-byte
//   texts, which the library keeps whole beside the map (no before in the
//   same run: compare with the earlier build). n = 100 is the floor. Each
//   case fills a map of n once per repetition (1-2 s at 10^6): the spread
//   comes with --benchmark_repetitions=5 (min and max are reported).
// Standard output goes to /dev/null while a benchmark runs. The maps are
// filled the way a C++ caller may, through `events` itself, with one
// record (counter 2, so that every read hands it out) per entry.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <vector>

#include "qlx_events.h"
#include "silence.h"
#include "varnex.h"

namespace {

using qlx::bench::Silence;

Event *NewRecord(int32_t key) {
    auto *e = static_cast<Event *>(SMAllocMem(sizeof(Event)));
    if (e == nullptr) std::abort();
    std::memset(e, 0, sizeof(Event));
    std::snprintf(e->nexus, sizeof e->nexus, "disk %d", key);
    std::snprintf(e->desc, sizeof e->desc, "physical disk %d failed", key);
    e->counter = 2;
    e->trapID = key;
    return e;
}

// Empties the map, releasing what no read released.
void Clear() {
    for (auto &entry : events) SMFreeMem(entry.second);
    freeEventMaps();
}

// n entries of the keys 0 .. n - 1, with records at the positions below
// `armed` only (the others stand as released entries).
void Fill(size_t n, size_t armed) {
    Clear();
    for (size_t k = 0; k < n; ++k) {
        const auto key = static_cast<int32_t>(k);
        events.emplace_hint(events.end(), key, k < armed ? NewRecord(key) : nullptr);
    }
}

// Gives the positions below `armed` records again.
void Rearm(size_t armed) {
    auto it = events.begin();
    for (size_t p = 0; p < armed; ++p, ++it) {
        if (it->second == nullptr) it->second = NewRecord(it->first);
    }
}

void Read(uint32_t index) {
    int32_t key = 0, trap = 0;
    uint32_t counter = 0;
    char desc[1024];
    benchmark::DoNotOptimize(readQEventMaps(&key, &counter, desc, &trap, index));
    benchmark::DoNotOptimize(key);
}

void ReadInDrain(benchmark::State &state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    const uint32_t first = n / 2;  // positions first, first - 1, ..., 1 carry records
    Silence silence;
    Fill(n, first + 1);
    uint32_t index = first;
    for (auto _ : state) {
        if (index == n) {
            state.PauseTiming();
            Rearm(first + 1);
            index = first;
            state.ResumeTiming();
        }
        Read(index++);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    Clear();
}
BENCHMARK(ReadInDrain)->Arg(100)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void ReadPrintsOnly(benchmark::State &state) {
    Silence silence;
    const char desc[] = "physical disk 5 failed";
    for (auto _ : state) {
        std::printf("readQEventMaps: sizeof the map is %d\n", 1000000);
        std::printf("readQEventMaps:itr is %d\n", 500000);
        std::printf("readQEventMaps:pos->second->counter: %d\n", 2);
        std::printf("readQEventMaps:pos->first:%d\n", 5);
        std::printf("readQEventMaps:pos->second->desc:%s strlen is %d\n", desc,
                    static_cast<int>(std::strlen(desc)));
        std::printf("readQEventMaps:pos->second->trapID:%d", 5);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(ReadPrintsOnly)->Unit(benchmark::kMicrosecond);

void Drain(benchmark::State &state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    const bool upward = state.range(1) == 0;
    Silence silence;
    for (auto _ : state) {
        state.PauseTiming();
        Fill(n, n);
        state.ResumeTiming();
        if (upward) {
            for (uint32_t i = 0; i < n; ++i) Read(i);
        } else {
            for (uint32_t i = n; i > 0; --i) Read(i);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
    Clear();
}
BENCHMARK(Drain)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})
    ->ArgNames({"n", "order"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void InsertsAfterFree(benchmark::State &state) {
    using Clock = std::chrono::steady_clock;
    const auto n = static_cast<size_t>(state.range(0));
    const int64_t records = state.range(1);
    const bool caller_clears = state.range(2) == 1;
    const bool long_nexus = state.range(3) == 1;
    constexpr int32_t kInserts = 100;
    Silence silence;
    std::vector<Event *> kept;
    double slowest = 0, emptying = 0;
    for (auto _ : state) {
        Clear();
        for (size_t k = 0; k < n; ++k) {
            char nexus[128];
            if (long_nexus) {
                std::snprintf(nexus, sizeof nexus,
                              "enclosure 0 of controller 0 in slot 1, physical disk %-46zu", k);
            } else {
                std::snprintf(nexus, sizeof nexus, "disk %zu", k);
            }
            InsertEventinQueue(static_cast<int32_t>(k), nexus, "4", "physical disk failed", 0);
        }
        kept.clear();
        if (records == 2) {
            for (auto i = static_cast<uint32_t>(n); i > 0; --i) Read(i);
        }
        for (auto &entry : events) {
            if (records == 1) kept.push_back(entry.second);
            if (records == 0) SMFreeMem(entry.second);
            entry.second = nullptr;
        }
        const Clock::time_point cleared = Clock::now();
        if (caller_clears) events.clear();
        freeEventMaps();
        const Clock::time_point start = Clock::now();
        for (int32_t k = 0; k < kInserts; ++k) {
            char nexus[32];
            std::snprintf(nexus, sizeof nexus, "new %d", k);
            const Clock::time_point before = Clock::now();
            benchmark::DoNotOptimize(InsertEventinQueue(static_cast<int32_t>(n) + k, nexus, "4", "new", k));
            slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - before).count());
        }
        const Clock::time_point end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        emptying = std::max(emptying, std::chrono::duration<double>(start - cleared).count());
        for (Event *e : kept) SMFreeMem(e);
    }
    state.counters["slowest_ms"] = slowest * 1e3;
    state.counters["emptying_ms"] = emptying * 1e3;
    Clear();
}
BENCHMARK(InsertsAfterFree)
    ->ArgsProduct({{100, 1000000}, {0, 1}, {0, 1}, {0}})
    ->Args({1000000, 2, 0, 0})
    ->Args({1000000, 2, 0, 1})
    ->ArgNames({"n", "records", "clear", "nexus"})
    ->Iterations(1)
    ->ComputeStatistics("min",
                        [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max",
                        [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
