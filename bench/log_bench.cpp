// Cost of the log channel against its peers, measured in the same run:
// - a filtered-out DebugPrint2 (no lock, no system call) against the
//   cheapest exported call, and the same line through QLX_DEBUG_PRINT2,
//   which tests the level inline and makes no call at all, and an empty
//   function of DebugPrint2's signature in a library of its own (the cost
//   of the caller's side of the call);
// - a written DebugPrint2 line against a raw write(2) of the same bytes and
//   against spdlog's basic_file_sink flushed on every line;
// - 8 threads writing at once, aggregate lines per second, against 8
//   threads of raw write(2) into one file (the ceiling the file allows
//   without batching) and against spdlog;
// - the slowest print across the first rotation after switching the log on
//   over a file that held lines, against the median print of the same run;
// - 16 and 32 threads printing at once: each print's latency (p50, p99,
//   p99.9) and the lines per second, against as many threads of raw
//   write(2) of the same bytes.
// Threads of the threaded cases are pinned, one to each CPU the process may
// use in turn, so that the runs compare the same placement.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "qlx_log.h"
#include "varnex.h"

// bench/call_peer.c: DebugPrint2's signature, an empty body, its own library.
extern "C" void BenchEmptyPrint2(uint32_t module_type, uint32_t level, const char *format, ...);

#ifdef QLX_HAVE_SPDLOG
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace {

const std::string kDir = std::string(QLX_BENCH_TMP) + "/log";
#define QLX_BENCH_MESSAGE "QueuePut: enqueued message, total message count is now "

int g_raw_fd = -1;
std::string g_raw_line;
#ifdef QLX_HAVE_SPDLOG
std::shared_ptr<spdlog::logger> g_spdlog;
#endif

// The CPUs the process may use, read once before any thread is pinned.
std::vector<int> g_cpus;

void ReadCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) g_cpus.push_back(cpu);
}

// Pins the calling thread to the index-th of those CPUs, round the list.
void PinThread(int index) {
    if (g_cpus.empty()) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(g_cpus[static_cast<size_t>(index) % g_cpus.size()], &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// A threaded case's threads are pinned; a single thread runs where it is.
void PinBenchThread(const benchmark::State &state) {
    if (state.threads() > 1) PinThread(state.thread_index());
}

void Setup() {
    ReadCpus();
    std::filesystem::remove_all(kDir);
    std::filesystem::create_directories(kDir);
    DebugPath = kDir + "/qlx.log";
    mutex = SMMutexCreate(0);
    uint8_t levels[QLX_MODULE_COUNT];
    for (auto &l : levels) l = 3;
    SetDebugMask(levels);
    DebugToggle();

    // The raw peer writes the very bytes of a DebugPrint2 line.
    char line[256];
    int n = std::snprintf(line, sizeof line, "(T:%08lX)[12-31 23:59:59:000] QUEUE: " QLX_BENCH_MESSAGE "%u\n",
                          static_cast<unsigned long>(pthread_self()), 12345u);
    g_raw_line.assign(line, static_cast<size_t>(n));
    // In append mode, as the log's own descriptor.
    g_raw_fd = open((kDir + "/raw.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);

#ifdef QLX_HAVE_SPDLOG
    g_spdlog = spdlog::basic_logger_mt("bench", kDir + "/spdlog.log", true);
    g_spdlog->set_pattern("(T:%t)[%m-%d %H:%M:%S:000] QUEUE: %v");
    g_spdlog->set_level(spdlog::level::info);
    g_spdlog->flush_on(spdlog::level::trace);
#endif
}

void Teardown() {
    DebugExit();
    close(g_raw_fd);
#ifdef QLX_HAVE_SPDLOG
    g_spdlog.reset();
    spdlog::drop_all();
#endif
    std::filesystem::remove_all(kDir);
}

void BM_Filtered_DebugPrint2(benchmark::State &state) {
    unsigned n = 0;
    for (auto _ : state) DebugPrint2(0, 4, QLX_BENCH_MESSAGE "%u", n++);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Filtered_DebugPrint2);

// The inline level test: a filtered line costs loads and a compare.
void BM_Filtered_Macro(benchmark::State &state) {
    unsigned n = 0;
    for (auto _ : state) {
        QLX_DEBUG_PRINT2(0, 4, QLX_BENCH_MESSAGE "%u", n++);
        benchmark::ClobberMemory();  // reread the globals every time, as a real caller would
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Filtered_Macro);

// The floor of any exported call on the host: the cheapest one there is.
void BM_Peer_ExportedCallFloor(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(GetDebugState());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Peer_ExportedCallFloor);

// The same call as the filtered DebugPrint2 (arguments, %al, the PLT) into
// a function that does nothing: the floor of this particular call.
void BM_Peer_EmptyPrint2Call(benchmark::State &state) {
    unsigned n = 0;
    for (auto _ : state) BenchEmptyPrint2(0, 4, QLX_BENCH_MESSAGE "%u", n++);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Peer_EmptyPrint2Call);

void BM_Written_DebugPrint2(benchmark::State &state) {
    PinBenchThread(state);
    unsigned n = 0;
    for (auto _ : state) DebugPrint2(0, 2, QLX_BENCH_MESSAGE "%u", n++ % 100000 + 10000);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Written_DebugPrint2);
BENCHMARK(BM_Written_DebugPrint2)->Threads(8)->UseRealTime();

// The slowest print across the first rotation after the log was switched
// on over a file that held lines (so that switching on emptied it), against
// the median print of the same run: the rotation moves the file, opens the
// next one and closes the old one, all under the log mutex, so every
// printer waits for it. With "backups:8" all eight backups exist as written
// (not sparse) files of 100 MiB, so the rotation also drops the oldest one,
// whose removal frees 100 MiB of blocks. That case writes 900 MiB: CI's
// smoke run leaves it out.
void BM_FirstRotationStall(benchmark::State &state) {
    const int backups = static_cast<int>(state.range(0));
    const std::string path = kDir + "/stall.log";
    const std::string kept = DebugPath;
    constexpr long kLines = 1100000;  // past 100 MiB of 105-byte lines
    std::vector<double> times(kLines);
    for (auto _ : state) {
        state.PauseTiming();
        DebugToggle();  // off
        std::filesystem::remove_all(kDir + "/stall");
        {
            std::FILE *old = std::fopen(path.c_str(), "w");
            std::string chunk(1 << 20, 'x');
            for (int i = 0; i < 8; ++i) std::fwrite(chunk.data(), 1, chunk.size(), old);
            std::fclose(old);
        }
        if (backups > 0) {
            std::string chunk(1 << 20, 'b');
            for (int n = 1; n <= backups; ++n) {
                std::FILE *f = std::fopen((path + "." + std::to_string(n)).c_str(), "w");
                for (int i = 0; i < 100; ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
                std::fflush(f);
                fsync(fileno(f));
                std::fclose(f);
            }
        }
        DebugPath = path;
        DebugToggle();  // on: empties the file
        state.ResumeTiming();
        for (long i = 0; i < kLines; ++i) {
            const auto start = std::chrono::steady_clock::now();
            DebugPrint2(0, 2, QLX_BENCH_MESSAGE "%u", static_cast<unsigned>(i % 100000 + 10000));
            times[i] =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        }
        state.PauseTiming();
        DebugToggle();  // off
        DebugPath = kept;
        DebugToggle();  // on again, for the other cases
        for (int i = 1; i <= 8; ++i) std::filesystem::remove(path + "." + std::to_string(i));
        state.ResumeTiming();
    }
    const double worst = *std::max_element(times.begin(), times.end());
    std::nth_element(times.begin(), times.begin() + kLines / 2, times.end());
    state.counters["worst_us"] = worst;
    state.counters["median_us"] = times[kLines / 2];
    state.counters["worst_per_median"] = worst / times[kLines / 2];
}
BENCHMARK(BM_FirstRotationStall)
    ->ArgName("backups")
    ->Arg(0)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_Peer_RawWrite(benchmark::State &state) {
    PinBenchThread(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(write(g_raw_fd, g_raw_line.data(), g_raw_line.size()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Peer_RawWrite);
BENCHMARK(BM_Peer_RawWrite)->Threads(8)->UseRealTime();

// `writers` pinned threads print for kLatencyRun each, timing every print;
// gives the percentiles of all prints and the lines per second.
constexpr auto kLatencyRun = std::chrono::milliseconds(1000);

template <typename Print>
void MeasureLatency(benchmark::State &state, Print print) {
    const int writers = static_cast<int>(state.range(0));
    std::vector<std::vector<float>> times(static_cast<size_t>(writers));
    for (auto &t : times) t.reserve(1 << 20);
    double seconds = 0;
    for (auto _ : state) {
        std::atomic<int> ready{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back([&, w] {
                PinThread(w);
                std::vector<float> &mine = times[static_cast<size_t>(w)];
                ready.fetch_add(1);
                while (ready.load() < writers) std::this_thread::yield();
                for (unsigned n = 0; !stop.load(std::memory_order_relaxed); ++n) {
                    const auto start = std::chrono::steady_clock::now();
                    print(n);
                    mine.push_back(
                        std::chrono::duration<float, std::micro>(std::chrono::steady_clock::now() - start)
                            .count());
                }
            });
        }
        while (ready.load() < writers) std::this_thread::yield();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kLatencyRun);
        stop.store(true);
        for (auto &t : threads) t.join();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::vector<float> all;
    for (auto &t : times) all.insert(all.end(), t.begin(), t.end());
    if (all.empty()) return;
    auto at = [&](double q) {
        auto nth = all.begin() + static_cast<long>(q * static_cast<double>(all.size() - 1));
        std::nth_element(all.begin(), nth, all.end());
        return static_cast<double>(*nth);
    };
    state.counters["lines_per_s"] = static_cast<double>(all.size()) / seconds;
    state.counters["p50_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["p999_us"] = at(0.999);
    state.counters["max_us"] = static_cast<double>(*std::max_element(all.begin(), all.end()));
}

void BM_WrittenLatency(benchmark::State &state) {
    MeasureLatency(state, [](unsigned n) { DebugPrint2(0, 2, QLX_BENCH_MESSAGE "%u", n % 100000 + 10000); });
}
BENCHMARK(BM_WrittenLatency)->ArgName("writers")->Arg(8)->Arg(16)->Arg(32)->Iterations(1)->UseRealTime();

void BM_Peer_RawWriteLatency(benchmark::State &state) {
    MeasureLatency(state, [](unsigned) {
        benchmark::DoNotOptimize(write(g_raw_fd, g_raw_line.data(), g_raw_line.size()));
    });
}
BENCHMARK(BM_Peer_RawWriteLatency)->ArgName("writers")->Arg(16)->Arg(32)->Iterations(1)->UseRealTime();

#ifdef QLX_HAVE_SPDLOG
void BM_Peer_SpdlogFiltered(benchmark::State &state) {
    unsigned n = 0;
    for (auto _ : state) g_spdlog->debug(QLX_BENCH_MESSAGE "{}", n++);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Peer_SpdlogFiltered);

void BM_Peer_SpdlogFlushEveryLine(benchmark::State &state) {
    PinBenchThread(state);
    unsigned n = 0;
    for (auto _ : state) g_spdlog->info(QLX_BENCH_MESSAGE "{}", n++ % 100000 + 10000);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Peer_SpdlogFlushEveryLine);
BENCHMARK(BM_Peer_SpdlogFlushEveryLine)->Threads(8)->UseRealTime();
#endif

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Setup();
    benchmark::RunSpecifiedBenchmarks();
    Teardown();
    benchmark::Shutdown();
    return 0;
}
