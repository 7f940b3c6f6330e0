// Threads printing at the same moment have their lines written together.
// Whatever the batches, every line arrives exactly once and whole, each
// thread's lines in their order, the times never go backwards in the file,
// and a batch that crosses the rotation limit is cut at the line that found
// the file too long.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/log_fixture.h"
#include "common/test_files.h"
#include "qlx_log.h"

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

// Checks the lines of `threads` x `lines` prints, in file order.
void ExpectEveryLineOnceInOrder(const std::vector<std::string> &file_lines, int threads, int lines) {
    const std::regex line(
        R"(^\(T:[0-9A-F]{8,16}\)\[(\d\d-\d\d \d\d:\d\d:\d\d):000\] QUEUE: t(\d+) n(\d+) ([a-z]+)$)");
    std::vector<int> next(static_cast<size_t>(threads), 0);
    std::string last_time;
    for (const std::string &l : file_lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << "torn or joined line: " << l.substr(0, 120);
        const int t = std::stoi(m[2]);
        const int n = std::stoi(m[3]);
        ASSERT_LT(t, threads);
        ASSERT_EQ(n, next[static_cast<size_t>(t)])
            << "thread " << t << ": a line lost, doubled or out of order";
        ASSERT_EQ(m[4].str(), Padding(t, n)) << "thread " << t << " line " << n;
        ASSERT_GE(m[1].str(), last_time) << "the time goes backwards at thread " << t << " line " << n;
        last_time = m[1].str();
        ++next[static_cast<size_t>(t)];
    }
    for (int t = 0; t < threads; ++t) EXPECT_EQ(next[static_cast<size_t>(t)], lines) << "thread " << t;
}

TEST(GroupCommit, ManyThreadsEveryLineOnceWholeInOrder) {
    qlx::test::LogCapture log;
    constexpr int kThreads = 12, kLines = 2500;
    PrintTogether(kThreads, kLines);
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
