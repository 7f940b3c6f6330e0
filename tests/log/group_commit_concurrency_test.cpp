// Threads printing at the same moment have their lines written together.
// Whatever the batches, every line arrives exactly once and whole, each
// thread's lines in their order, the times never go backwards in the file,
// and a batch that crosses the rotation limit is cut at the line that found
// the file too long.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/fault_injection.h"
#include "common/hang_limit.h"
#include "common/log_fixture.h"
#include "common/test_files.h"
#include "qlx_log.h"
#include "varnex.h"

namespace {

using qlx::test::ReadFrom;
using qlx::test::SizeOf;

constexpr off_t kLimit = 104857600;

// The padding of line n of thread t: lengths that vary, now and then longer
// than a line formatted on the stack, so that a torn or joined line shows.
std::string Padding(int t, int n) {
    const size_t length = n % 401 == 400 ? 5000 : static_cast<size_t>((n * 7 + t * 13) % 90 + 1);
    return std::string(length, static_cast<char>('a' + (t + n) % 26));
}

// Each of `threads` threads prints `lines` lines, all starting at once.
void PrintTogether(int threads, int lines) {
    std::atomic<int> ready{0};
    std::vector<std::thread> printers;
    printers.reserve(threads);
    for (int t = 0; t < threads; ++t) {
        printers.emplace_back([&ready, threads, lines, t] {
            ready.fetch_add(1);
            while (ready.load() < threads) std::this_thread::yield();
            for (int n = 0; n < lines; ++n) DebugPrint2(0, 1, "t%d n%d %s", t, n, Padding(t, n).c_str());
        });
    }
    for (auto &p : printers) p.join();
}

// Checks the lines of `threads` x `lines` prints, in file order. With
// `some_dropped`, a thread's lines may have gaps (prints whose log mutex was
// refused), but none comes twice or out of order, and its last line is
// there; gives the lines found.
int ExpectEveryLineOnceInOrder(const std::vector<std::string> &file_lines, int threads, int lines,
                               bool some_dropped = false) {
    const std::regex line(
        R"(^\(T:[0-9A-F]{8,16}\)\[(\d\d-\d\d \d\d:\d\d:\d\d):000\] QUEUE: t(\d+) n(\d+) ([a-z]+)$)");
    std::vector<int> next(static_cast<size_t>(threads), 0);
    std::string last_time;
    int found = 0;
    for (const std::string &l : file_lines) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(l, m, line)) << "torn or joined line: " << l.substr(0, 120);
        if (m.empty()) return found;
        const int t = std::stoi(m[2]);
        const int n = std::stoi(m[3]);
        EXPECT_LT(t, threads);
        if (t >= threads) return found;
        if (some_dropped) {
            EXPECT_GE(n, next[static_cast<size_t>(t)])
                << "thread " << t << ": a line doubled or out of order";
        } else {
            EXPECT_EQ(n, next[static_cast<size_t>(t)])
                << "thread " << t << ": a line lost, doubled or out of order";
        }
        EXPECT_EQ(m[4].str(), Padding(t, n)) << "thread " << t << " line " << n;
        EXPECT_GE(m[1].str(), last_time) << "the time goes backwards at thread " << t << " line " << n;
        if (::testing::Test::HasFailure()) return found;
        last_time = m[1].str();
        next[static_cast<size_t>(t)] = n + 1;
        ++found;
    }
    for (int t = 0; t < threads; ++t) EXPECT_EQ(next[static_cast<size_t>(t)], lines) << "thread " << t;
    return found;
}

TEST(GroupCommit, ManyThreadsEveryLineOnceWholeInOrder) {
    // Also far more threads than processors: a batch then holds more
    // sleeping lines than its writer keeps to wake after the mutex.
    struct Case {
        int threads, lines;
    };
    for (const Case c : {Case{12, 2500}, Case{160, 150}}) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads");
        qlx::test::LogCapture log;
        PrintTogether(c.threads, c.lines);
        ExpectEveryLineOnceInOrder(log.Lines(), c.threads, c.lines);
    }
}

// The log mutex refused while threads print together: to a thread that
// found no writer, and to one that a writer handed its role and its
// batch to. The refused lines are dropped, as a single print's is; the
// others arrive once and whole, no thread waits for a writer that never
// comes, and once the mutex is taken again every print is written.
TEST(GroupCommit, ARefusedLogMutexDropsLinesButNeverStrandsAThread) {
    qlx::test::LogCapture log;
    qlx::test::FaultScope faults;
    constexpr int kThreads = 12, kLines = 2500;
    std::atomic<int> ready{0};
    std::atomic<int> printed{0};
    std::vector<std::thread> printers;
    printers.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        printers.emplace_back([&ready, &printed, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads + 1) std::this_thread::yield();
            for (int n = 0; n < kLines - 1; ++n) {
                DebugPrint2(0, 1, "t%d n%d %s", t, n, Padding(t, n).c_str());
                printed.fetch_add(1);
            }
        });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    ready.fetch_add(1);
    // Refusals in bursts while the threads print: each burst lasts until a
    // take of the mutex was refused (a writer that keeps its role takes
    // none) and some prints more; it ends a writer's run (its hand-over
    // finds the mutex refused) and drops the prints that come meanwhile.
    const int total = kThreads * (kLines - 1);
    int refused_bursts = 0;
    for (int burst = 1; burst <= 8; ++burst) {
        while (printed.load() < total * burst / 10) std::this_thread::yield();
        qlx::test::ArmFault(qlx::test::Site::MutexLock, 1, SM_STATUS_TIMEOUT, true);
        const int at = printed.load();
        while ((!qlx::test::Fired(qlx::test::Site::MutexLock) || printed.load() < at + 200) &&
               printed.load() < total)
            std::this_thread::yield();
        qlx::test::DisarmFault(qlx::test::Site::MutexLock);
        if (qlx::test::Fired(qlx::test::Site::MutexLock)) ++refused_bursts;
    }
    for (auto &p : printers) p.join();
    EXPECT_GT(refused_bursts, 0);
    for (int t = 0; t < kThreads; ++t)
        DebugPrint2(0, 1, "t%d n%d %s", t, kLines - 1, Padding(t, kLines - 1).c_str());
    const int found = ExpectEveryLineOnceInOrder(log.Lines(), kThreads, kLines, true);
    EXPECT_LT(found, kThreads * kLines) << "no line was dropped";
}

// A caller that holds the log mutex (to handle DebugFile) and prints gets
// the refusal of its relock, also when it took the mutex while one printer
// handed the writer's role to another, so that its line was linked in for
// a writer that cannot have the mutex: that line and the others are given
// back, the caller's is refused, and every other line is written.
TEST(GroupCommit, ACallerThatHoldsTheMutexAndPrintsAmongPrintersIsRefusedAndLosesNoOtherLine) {
    qlx::test::LogCapture log;
    ASSERT_EQ(SMMutexLock(mutex, SM_INFINITE), 0);
    const int32_t relock = SMMutexLock(mutex, 0);
    ASSERT_EQ(SMMutexUnLock(mutex), 0);
    // Elsewhere such a caller waits for itself, with or without the group
    // commit.
    if (relock != SM_STATUS_DEADLOCK) GTEST_SKIP() << "the platform's mutex does not refuse a relock";
    constexpr int kThreads = 12, kLines = 2500;
    std::atomic<bool> done{false};
    int held_prints = 0;
    {
        qlx::test::HangWatch watch(qlx::test::kHangLimit, "a holder printing among printers");
        std::thread holder([&] {
            // Now and then, as such a caller would: one that held the mutex
            // all the time would leave the printers no turn of their own.
            while (!done.load()) {
                std::this_thread::sleep_for(std::chrono::microseconds(20));
                if (SMMutexLock(mutex, SM_INFINITE) != 0) continue;
                DebugPrint2(0, 1, "held");
                SMMutexUnLock(mutex);
                ++held_prints;
            }
        });
        PrintTogether(kThreads, kLines);
        done = true;
        holder.join();
    }
    EXPECT_GT(held_prints, 0);
    // A line of the holder's fails the check as a torn one.
    ExpectEveryLineOnceInOrder(log.Lines(), kThreads, kLines);
}

TEST(GroupCommit, ABatchCrossingTheLimitRotatesAtTheLineThatFoundTheFileTooLong) {
    constexpr off_t kStart = kLimit - 20000;  // some hundred lines below the limit
    constexpr int kThreads = 8, kLines = 150;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        qlx::test::LogCapture log;
        const std::string backup = log.path() + ".1";
        ASSERT_EQ(fflush(DebugFile), 0);
        ASSERT_EQ(ftruncate(fileno(DebugFile), kStart), 0);
        ASSERT_EQ(fseeko(DebugFile, kStart, SEEK_SET), 0);
        qlx::test::LetTheLogSeeThePosition();
        PrintTogether(kThreads, kLines);

        // One rotation: the old file ends with the first line that began
        // beyond the limit's reach, i.e. the last line began at or below it.
        ASSERT_GT(SizeOf(backup), kLimit);
        EXPECT_EQ(SizeOf(log.path() + ".2"), -1) << "rotated more than once";
        const std::string tail = ReadFrom(backup, kStart);
        ASSERT_FALSE(tail.empty());
        ASSERT_EQ(tail.back(), '\n');
        const size_t last_begins = tail.rfind('\n', tail.size() - 2) + 1;
        EXPECT_LE(kStart + static_cast<off_t>(last_begins), kLimit)
            << "a line went into the old file too late";
        std::vector<std::string> lines = qlx::test::SplitLines(tail);
        for (auto &l : log.Lines()) lines.push_back(std::move(l));
        ExpectEveryLineOnceInOrder(lines, kThreads, kLines);
        qlx::test::RemoveFile(backup);
    }
}

}  // namespace
