// Throughput of the message queue and cost of the event map, against peers
// measured in the same run:
// - put/take exchange, 1 producer + 1 consumer, 4 + 4 and 1 + 4, against a
//   std::mutex + std::condition_variable + std::deque queue (and the same
//   over a std::list) and, when available, moodycamel's
//   BlockingConcurrentQueue; messages per second;
// - the 1 + 1 exchange with the log on (every put and take writes a line),
//   against the std queue logging the same lines through spdlog, flushed on
//   every line as the library's log is;
// - the same with at most 64 messages in flight, and the hand-off latency
//   of one message in flight (p50, p99);
// - a put on a queue nobody waits on (no system call: check with
//   `strace -f -c -e trace=futex ./queue_bench --benchmark_filter=NoWaiter`);
// - InsertEventinQueue of repeats over maps of 100 to 100 000 keys, with the
//   cost of its two standard-output lines alone as the floor.
//
// --messages=N sets the messages of one exchange (default 65536, quick
// enough for a smoke run; the reference figures use 4194304). --pin puts
// every thread of an exchange on its own CPU of the process's affinity set
// (producers first, then consumers): unpinned runs spread 2-3x on a VM,
// because the distance between two vCPUs changes from run to run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qlx_events.h"
#include "qlx_log.h"
#include "qlx_queue.h"
#include "silence.h"
#include "varnex.h"

#ifdef QLX_HAVE_MOODYCAMEL
#include "blockingconcurrentqueue.h"
#endif
#ifdef QLX_HAVE_SPDLOG
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace {

uint64_t g_messages = 65536;
bool g_pin = false;
// The CPUs of the process's affinity set, read once at start.
std::vector<int> g_cpus;
// With the log on every message writes two flushed lines: keep the file small.
constexpr uint64_t kMaxLoggedMessages = 262144;
const std::string kDir = std::string(QLX_BENCH_TMP) + "/queue";

void *Message(uint64_t i) {
    return reinterpret_cast<void *>((i + 1) * 16);
}

using qlx::bench::Silence;

// ---- The queues under test ----------------------------------------------

class QlxQueue {
public:
    QlxQueue() {
        if (QueueInit(&q_) != 0) std::abort();
    }
    ~QlxQueue() {
        Silence quiet;  // a destroy may report QEventMutex
        QueueDestroy(q_);
    }
    void Put(void *m) { QueuePut(q_, m); }
    void *Take() {
        void *m = nullptr;
        QueueGet(q_, &m);
        return m;
    }

private:
    MsgQueue *q_ = nullptr;
};

// The obvious baseline: one lock, one condition variable, a deque. Over a
// std::list it allocates a node per message as the library's queue does,
// which separates the cost of that structure from the cost of the locking.
template <template <typename...> class Container>
class LockedQueue {
public:
    void Put(void *m) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            items_.push_back(m);
        }
        ready_.notify_one();
    }
    void *Take() {
        std::unique_lock<std::mutex> guard(lock_);
        ready_.wait(guard, [this] { return !items_.empty(); });
        void *m = items_.front();
        items_.pop_front();
        return m;
    }
    size_t Size() {
        std::lock_guard<std::mutex> guard(lock_);
        return items_.size();
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    Container<void *> items_;
};
using StdQueue = LockedQueue<std::deque>;
using StdListQueue = LockedQueue<std::list>;

#ifdef QLX_HAVE_MOODYCAMEL
class MoodyQueue {
public:
    void Put(void *m) { q_.enqueue(m); }
    void *Take() {
        void *m = nullptr;
        q_.wait_dequeue(m);
        return m;
    }

private:
    moodycamel::BlockingConcurrentQueue<void *> q_;
};
#endif

#ifdef QLX_HAVE_SPDLOG
// The std queue writing the library's two lines per message through spdlog.
class StdQueueSpdlog {
public:
    void Put(void *m) {
        q_.Put(m);
        g_logger->info("QueuePut: enqueued message, total message count is now {}", q_.Size());
    }
    void *Take() {
        void *m = q_.Take();
        g_logger->info("QueueGet: dequeued message, total message count is now {}", q_.Size());
        return m;
    }
    static std::shared_ptr<spdlog::logger> g_logger;

private:
    StdQueue q_;
};
std::shared_ptr<spdlog::logger> StdQueueSpdlog::g_logger;
#endif

// ---- The exchange -------------------------------------------------------

void ReadCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) g_cpus.push_back(cpu);
    }
}

// With --pin: the calling thread on the index-th CPU of the set (wrapping).
void PinSelf(uint64_t index) {
    if (!g_pin || g_cpus.empty()) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(g_cpus[index % g_cpus.size()], &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// range(0) producers and range(1) consumers move the messages through one
// queue; the time runs from the common start until the last thread is done.
template <typename Queue>
void Exchange(benchmark::State &state, uint64_t messages) {
    const auto producers = static_cast<uint64_t>(state.range(0));
    const auto consumers = static_cast<uint64_t>(state.range(1));
    const uint64_t total = messages / (producers * consumers) * (producers * consumers);
    for (auto _ : state) {
        Queue queue;
        std::atomic<bool> go{false};
        std::atomic<uintptr_t> sink{0};
        std::vector<std::thread> threads;
        for (uint64_t p = 0; p < producers; ++p) {
            threads.emplace_back([&, p] {
                PinSelf(p);
                while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
                const uint64_t share = total / producers;
                for (uint64_t i = 0; i < share; ++i) queue.Put(Message(p * share + i));
            });
        }
        for (uint64_t c = 0; c < consumers; ++c) {
            threads.emplace_back([&, c] {
                PinSelf(producers + c);
                while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
                uintptr_t sum = 0;
                for (uint64_t i = total / consumers; i > 0; --i)
                    sum += reinterpret_cast<uintptr_t>(queue.Take());
                sink.fetch_add(sum, std::memory_order_relaxed);
            });
        }
        const auto start = std::chrono::steady_clock::now();
        go.store(true, std::memory_order_release);
        for (auto &t : threads) t.join();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        benchmark::DoNotOptimize(sink.load());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * total));
}

template <typename Queue>
void BM_Exchange(benchmark::State &state) {
    Exchange<Queue>(state, g_messages);
}

void ExchangeShapes(benchmark::internal::Benchmark *b) {
    // 1 + 4: the takers outnumber the messages and sleep on the empty queue,
    // so every put wakes takers (the cost of the wake-ups that find nothing).
    b->ArgNames({"producers", "consumers"})->Args({1, 1})->Args({4, 4})->Args({1, 4})->UseManualTime();
}

BENCHMARK_TEMPLATE(BM_Exchange, QlxQueue)->Apply(ExchangeShapes);
BENCHMARK_TEMPLATE(BM_Exchange, StdQueue)->Apply(ExchangeShapes);
BENCHMARK_TEMPLATE(BM_Exchange, StdListQueue)->Apply(ExchangeShapes);
#ifdef QLX_HAVE_MOODYCAMEL
BENCHMARK_TEMPLATE(BM_Exchange, MoodyQueue)->Apply(ExchangeShapes);
#endif

// ---- A bounded window and the hand-off latency ---------------------------
// Unbounded, a queue's throughput depends on the regime more than on the
// queue (producers far ahead fill it, or takers wait on an empty one, and
// the std peer swings between the two from run to run). With at most
// kWindow messages in flight every queue works in the same regime.
constexpr int64_t kWindow = 64;

template <typename Queue>
void BM_ExchangeWindow(benchmark::State &state) {
    const auto producers = static_cast<uint64_t>(state.range(0));
    const auto consumers = static_cast<uint64_t>(state.range(1));
    const uint64_t total = g_messages / (producers * consumers) * (producers * consumers);
    for (auto _ : state) {
        Queue queue;
        std::atomic<bool> go{false};
        std::atomic<int64_t> in_flight{0};
        std::vector<std::thread> threads;
        for (uint64_t p = 0; p < producers; ++p) {
            threads.emplace_back([&, p] {
                PinSelf(p);
                while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
                for (uint64_t i = total / producers; i > 0; --i) {
                    while (in_flight.load(std::memory_order_relaxed) >= kWindow) std::this_thread::yield();
                    in_flight.fetch_add(1, std::memory_order_relaxed);
                    queue.Put(Message(i));
                }
            });
        }
        for (uint64_t c = 0; c < consumers; ++c) {
            threads.emplace_back([&, c] {
                PinSelf(producers + c);
                while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
                for (uint64_t i = total / consumers; i > 0; --i) {
                    benchmark::DoNotOptimize(queue.Take());
                    in_flight.fetch_sub(1, std::memory_order_relaxed);
                }
            });
        }
        const auto start = std::chrono::steady_clock::now();
        go.store(true, std::memory_order_release);
        for (auto &t : threads) t.join();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * total));
}

void WindowShapes(benchmark::internal::Benchmark *b) {
    b->ArgNames({"producers", "consumers"})->Args({1, 1})->Args({4, 4})->UseManualTime();
}

BENCHMARK_TEMPLATE(BM_ExchangeWindow, QlxQueue)->Apply(WindowShapes);
BENCHMARK_TEMPLATE(BM_ExchangeWindow, StdQueue)->Apply(WindowShapes);
#ifdef QLX_HAVE_MOODYCAMEL
BENCHMARK_TEMPLATE(BM_ExchangeWindow, MoodyQueue)->Apply(WindowShapes);
#endif

// One message in flight: the time from a put until its taker has it, as
// p50 and p99 over the run (the taker sleeps on the empty queue between two
// messages, so this is the wake-up path).
template <typename Queue>
void BM_HandOff(benchmark::State &state) {
    constexpr int kRounds = 2000;
    std::vector<double> latencies;
    latencies.reserve(static_cast<size_t>(kRounds) * 4);
    for (auto _ : state) {
        Queue queue;
        std::atomic<int64_t> sent_at{0};
        std::atomic<int> taken{0};
        std::thread taker([&] {
            PinSelf(1);
            for (int i = 0; i < kRounds; ++i) {
                benchmark::DoNotOptimize(queue.Take());
                const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
                latencies.push_back(static_cast<double>(now - sent_at.load(std::memory_order_acquire)));
                taken.store(i + 1, std::memory_order_release);
            }
        });
        PinSelf(0);
        for (int i = 0; i < kRounds; ++i) {
            // Let the taker fall asleep before the next message.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            sent_at.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                          std::memory_order_release);
            queue.Put(Message(static_cast<uint64_t>(i)));
            while (taken.load(std::memory_order_acquire) <= i) std::this_thread::yield();
        }
        taker.join();
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["p50_ns"] = latencies[latencies.size() / 2];
        state.counters["p99_ns"] = latencies[latencies.size() * 99 / 100];
    }
}

BENCHMARK_TEMPLATE(BM_HandOff, QlxQueue)->Iterations(1);
BENCHMARK_TEMPLATE(BM_HandOff, StdQueue)->Iterations(1);
#ifdef QLX_HAVE_MOODYCAMEL
BENCHMARK_TEMPLATE(BM_HandOff, MoodyQueue)->Iterations(1);
#endif

// ---- With the log on ----------------------------------------------------

class LogOn {
public:
    LogOn() {
        std::filesystem::create_directories(kDir);
        DebugPath = kDir + "/queue.log";
        if (mutex == 0) mutex = SMMutexCreate(0);
        uint8_t levels[QLX_MODULE_COUNT];
        for (auto &l : levels) l = 3;
        SetDebugMask(levels);
        if (DebugFile == nullptr) DebugToggle();
    }
    ~LogOn() {
        DebugExit();
        std::filesystem::remove_all(kDir);
    }
};

void BM_ExchangeLogOn_Qlx(benchmark::State &state) {
    LogOn log;
    Exchange<QlxQueue>(state, std::min(g_messages, kMaxLoggedMessages));
}
BENCHMARK(BM_ExchangeLogOn_Qlx)->ArgNames({"producers", "consumers"})->Args({1, 1})->UseManualTime();

#ifdef QLX_HAVE_SPDLOG
void BM_ExchangeLogOn_StdSpdlog(benchmark::State &state) {
    std::filesystem::create_directories(kDir);
    StdQueueSpdlog::g_logger = spdlog::basic_logger_mt("queue-bench", kDir + "/spdlog.log", true);
    StdQueueSpdlog::g_logger->set_pattern("(T:%t)[%m-%d %H:%M:%S:000] QUEUE: %v");
    StdQueueSpdlog::g_logger->flush_on(spdlog::level::trace);
    Exchange<StdQueueSpdlog>(state, std::min(g_messages, kMaxLoggedMessages));
    StdQueueSpdlog::g_logger.reset();
    spdlog::drop_all();
    std::filesystem::remove_all(kDir);
}
BENCHMARK(BM_ExchangeLogOn_StdSpdlog)->ArgNames({"producers", "consumers"})->Args({1, 1})->UseManualTime();
#endif

// ---- A put nobody waits for ---------------------------------------------

// The queue is emptied every 4096 puts, outside the timing, so the heap
// does not grow through the run.
void BM_PutNoWaiter_Qlx(benchmark::State &state) {
    MsgQueue *q = nullptr;
    if (QueueInit(&q) != 0) std::abort();
    uint64_t n = 0;
    for (auto _ : state) {
        QueuePut(q, Message(n));
        if (++n % 4096 == 0) {
            state.PauseTiming();
            QueueClear(q, 1);
            state.ResumeTiming();
        }
    }
    {
        Silence quiet;
        QueueDestroy(q);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PutNoWaiter_Qlx);

void BM_PutNoWaiter_Std(benchmark::State &state) {
    auto *queue = new StdQueue;
    uint64_t n = 0;
    for (auto _ : state) {
        queue->Put(Message(n));
        if (++n % 4096 == 0) {
            state.PauseTiming();
            delete queue;
            queue = new StdQueue;
            state.ResumeTiming();
        }
    }
    delete queue;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PutNoWaiter_Std);

// ---- The event map ------------------------------------------------------

// Every insert repeats one of range(0) stored events, so the map does not
// grow: the cost is the lookup of the key among n entries, the nexus
// comparison, one record allocated and released, and the printing.
void BM_InsertRepeat(benchmark::State &state) {
    Silence quiet;
    const auto keys = static_cast<int32_t>(state.range(0));
    for (int32_t k = 0; k < keys; ++k) InsertEventinQueue(k, "nexus", "2", "desc", 0);
    int32_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(InsertEventinQueue(k, "nexus", "2", "desc", 0));
        if (++k == keys) k = 0;
    }
    state.SetItemsProcessed(state.iterations());
    // Reading the entries back one by one costs O(n^2) walks over a map
    // this big; release the records directly instead.
    for (auto &entry : events) SMFreeMem(entry.second);
    freeEventMaps();
}
BENCHMARK(BM_InsertRepeat)->ArgName("keys")->Arg(100)->Arg(10000)->Arg(100000);

// The floor of an insert: its two lines on standard output alone.
void BM_Peer_InsertLinesOnly(benchmark::State &state) {
    Silence quiet;
    int32_t k = 0;
    for (auto _ : state) {
        std::printf("InsertEventinQueue - entry: %d\tnexus:%s\tseverity:%s\tdesc:%s\ttrapID:%d\n", k, "nexus",
                    "2", "desc", 0);
        std::printf("InsertEventinQueue - exiting with ret:%d\n", 1);
        ++k;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Peer_InsertLinesOnly);

}  // namespace

int main(int argc, char **argv) {
    // Our own flag first; the rest is Google Benchmark's.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--messages=", 11) == 0) {
            g_messages = std::strtoull(argv[i] + 11, nullptr, 10);
            if (g_messages < 16) g_messages = 16;
        } else if (std::strcmp(argv[i], "--pin") == 0) {
            g_pin = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    ReadCpus();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
