// Prints from signal handlers while threads print. A handler that runs on a
// thread that is inside the log already (writing a batch for others,
// waiting for its own line, holding the log mutex for a fatal print) has its
// line dropped at once: it never waits for the log its own thread holds.
// Nothing hangs, every printing thread's lines are there, in order and
// whole, and the handlers' lines that came at other moments (on a thread
// that never prints, at least) are whole too.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/hang_limit.h"
#include "common/log_fixture.h"
#include "qlx_log.h"

namespace qlx::test {
namespace {

constexpr int kPrinters = 8;
constexpr auto kSignalling = std::chrono::milliseconds(1500);
constexpr auto kBetweenSignals = std::chrono::microseconds(50);

struct HandlerCase {
    const char *name;
    void (*print)();
    const char *line;  // what the handler's line reads without its prefix
};

void PrintFiltered() {
    DebugPrint2(0, 1, "from a handler");
}
void PrintUnfiltered() {
    DebugPrint("from a handler");
}
void PrintFatal() {
    FatalErrorPrint(0, "from a handler");
}

const HandlerCase kCases[] = {
    {"DebugPrint2", PrintFiltered, "QUEUE: from a handler"},
    {"DebugPrint", PrintUnfiltered, "from a handler"},
    {"FatalErrorPrint", PrintFatal, "FATAL ERROR in QUEUE: from a handler"},
};

std::atomic<void (*)()> g_handler_print{nullptr};

void OnSignal(int) {
    const int saved = errno;
    if (auto print = g_handler_print.load()) print();
    errno = saved;
}

class SignalPrint : public ::testing::TestWithParam<HandlerCase> {
protected:
    SignalPrint() {
        struct sigaction action = {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGUSR1, &action, &saved_);
        g_handler_print.store(GetParam().print);
    }
    ~SignalPrint() override {
        g_handler_print.store(nullptr);
        sigaction(SIGUSR1, &saved_, nullptr);
    }

private:
    struct sigaction saved_ = {};
};

TEST_P(SignalPrint, AHandlerOnAThreadInsideTheLogNeverWaits) {
    LogCapture log;
    std::vector<int> printed(kPrinters, 0);
    {
        HangWatch watch(kSignalling + kHangLimit, "printing with signals");
        std::atomic<bool> stop{false};
        std::atomic<int> started{0};
        std::vector<std::thread> printers;
        std::vector<pthread_t> ids(kPrinters);
        for (int t = 0; t < kPrinters; ++t) {
            printers.emplace_back([&, t] {
                ids[static_cast<size_t>(t)] = pthread_self();
                started.fetch_add(1);
                int n = 0;
                while (!stop.load(std::memory_order_relaxed)) DebugPrint2(0, 1, "p%d n%d", t, n++);
                printed[static_cast<size_t>(t)] = n;
            });
        }
        // A thread that never prints: its handlers always find it outside
        // the log, and their lines are written.
        std::thread bystander([&] {
            while (!stop.load(std::memory_order_relaxed)) std::this_thread::yield();
        });
        // A thread that reads the log path again and again: it holds the
        // path's lock at moments, which the writers take too (they look up
        // the path to follow a moved file), so a handler that waited for
        // the log there would wait for good.
        std::thread path_reader([&] {
            std::string path;
            while (!stop.load(std::memory_order_relaxed)) GetDebugLogPath2(&path);
        });
        while (started.load() < kPrinters) std::this_thread::yield();
        std::mt19937 random(12345);
        std::uniform_int_distribution<int> target(0, kPrinters + 1);
        const auto end = std::chrono::steady_clock::now() + kSignalling;
        while (std::chrono::steady_clock::now() < end) {
            const int t = target(random);
            pthread_kill(t == kPrinters       ? bystander.native_handle()
                         : t == kPrinters + 1 ? path_reader.native_handle()
                                              : ids[static_cast<size_t>(t)],
                         SIGUSR1);
            std::this_thread::sleep_for(kBetweenSignals);
        }
        stop.store(true);
        for (auto &p : printers) p.join();
        bystander.join();
        path_reader.join();
    }

    const std::regex printer_line(R"(^QUEUE: p(\d+) n(\d+)$)");
    std::vector<int> next(kPrinters, 0);
    size_t from_handlers = 0;
    for (const std::string &raw : log.LinesWithBackups()) {
        const bool fatal = GetParam().print == PrintFatal;
        const std::string line = fatal && raw.rfind("FATAL", 0) == 0 ? raw : StripLogPrefix(raw);
        if (line == GetParam().line) {
            ++from_handlers;
            continue;
        }
        std::smatch m;
        ASSERT_TRUE(line != raw && std::regex_match(line, m, printer_line)) << "torn line: " << raw;
        const int t = std::stoi(m[1]);
        ASSERT_LT(t, kPrinters);
        ASSERT_EQ(std::stoi(m[2]), next[static_cast<size_t>(t)]) << "printer " << t << ": a line lost";
        ++next[static_cast<size_t>(t)];
    }
    for (int t = 0; t < kPrinters; ++t)
        EXPECT_EQ(next[static_cast<size_t>(t)], printed[static_cast<size_t>(t)]);
    EXPECT_GT(from_handlers, 0u) << "a handler outside the log (on the bystander) writes its line";
}

INSTANTIATE_TEST_SUITE_P(Handlers, SignalPrint, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HandlerCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qlx::test
