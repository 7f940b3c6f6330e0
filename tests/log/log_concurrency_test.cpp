// Many writers at once: every line arrives whole and exactly once, also
// while the log is rotated under them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/log_fixture.h"
#include "common/test_files.h"
#include "qlx_log.h"
#include "varnex.h"

namespace {

constexpr int kThreads = 8;
constexpr int kLinesPerThread = 2000;

// The text of a log file without its zero bytes: a log grown with
// ftruncate holds its lines at the start, zeros after them, and the lines
// written after the growth (until the log saw it and rotated) after those.
// Only the file's data is read: the hole of each grown generation is 100
// MiB, and reading it byte by byte was most of this test's time under the
// sanitizers. (Where holes cannot be found, the whole file is data.)
std::string LinesOf(const std::string &path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) close(fd);
        return text;
    }
    std::vector<char> chunk(1 << 20);
    for (off_t at = 0; at < st.st_size;) {
        off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // nothing but a hole after `at`
        off_t hole = data < 0 ? st.st_size : lseek(fd, data, SEEK_HOLE);
        if (data < 0) data = at;
        if (hole < 0) hole = st.st_size;
        for (off_t pos = data; pos < hole;) {
            const auto want =
                static_cast<size_t>(std::min<off_t>(static_cast<off_t>(chunk.size()), hole - pos));
            const ssize_t n = pread(fd, chunk.data(), want, pos);
            if (n <= 0) break;
            text.append(chunk.data(), static_cast<size_t>(n));
            pos += n;
        }
        at = std::max(hole, data + 1);
    }
    close(fd);
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return text;
}

// Checks that the lines hold every (thread, number) exactly once, in order
// for each thread, each with an intact prefix.
void ExpectAllLines(const std::vector<std::string> &lines) {
    const std::regex line(
        R"(^\(T:[0-9A-F]{8,16}\)\[\d\d-\d\d \d\d:\d\d:\d\d:000\] (QUEUE: )?t(\d+) n(\d+) x+$)");
    std::vector<int> next(kThreads, 0);
    for (const std::string &l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << "torn or foreign line: " << l;
        const int t = std::stoi(m[2]);
        const int n = std::stoi(m[3]);
        ASSERT_LT(t, kThreads);
        ASSERT_EQ(n, next[t]) << "thread " << t;
        ++next[t];
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLinesPerThread) << "thread " << t;
}

// Keeps a result alive without a data race of its own.
void benchmark_sink(int32_t value) {
    static std::atomic<int32_t> sink;
    sink.store(value, std::memory_order_relaxed);
}

// Writers alternate between both entry points; the padding makes lines
// long enough that a torn line would show.
void Write(int t) {
    for (int n = 0; n < kLinesPerThread; ++n) {
        if (n % 2) {
            DebugPrint2(0, 1, "t%d n%d %s", t, n, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
        } else {
            DebugPrint("t%d n%d %s", t, n, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
        }
    }
}

TEST(LogConcurrency, WritersNeverInterleaveOrLoseLines) {
    qlx::test::LogCapture log;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) writers.emplace_back(Write, t);
    for (auto &w : writers) w.join();
    ExpectAllLines(log.Lines());
}

TEST(LogConcurrency, RotationUnderWritersLosesNoLine) {
    qlx::test::LogCapture log;
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) writers.emplace_back(Write, t);
    // Grow the file past the limit now and then, under the log mutex as any
    // caller that handles DebugFile itself must; the next line rotates.
    int grown = 0;
    std::thread grower([&] {
        while (!done.load() && grown < 5) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (SMMutexLock(mutex, SM_INFINITE) != 0) continue;
            // Only a file the log has rotated since the last growth: cutting
            // a grown file back would cut off the lines written after it.
            struct stat st;
            if (FILE *f = DebugFile; f != nullptr && fstat(fileno(f), &st) == 0 && st.st_size < 104857601) {
                std::fflush(f);
                if (ftruncate(fileno(f), 104857601) == 0 && fseeko(f, 104857601, SEEK_SET) == 0) ++grown;
            }
            SMMutexUnLock(mutex);
        }
    });
    for (auto &w : writers) w.join();
    done = true;
    grower.join();
    ASSERT_GT(grown, 0);
    // Oldest first: backup n is older than backup n - 1.
    std::vector<std::string> lines;
    for (int n = 8; n >= 0; --n) {
        const std::string path = n ? log.path() + "." + std::to_string(n) : log.path();
        if (!qlx::test::FileExists(path)) continue;
        for (auto &l : qlx::test::SplitLines(LinesOf(path))) lines.push_back(std::move(l));
    }
    ExpectAllLines(lines);
}

TEST(LogConcurrency, UnlockedChecksRaceWithLevelAndStateChanges) {
    qlx::test::LogCapture log;
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&done, t] {
            for (int n = 0; !done.load(); ++n) {
                DebugPrint2(static_cast<uint32_t>(n % 14), static_cast<uint32_t>(n % 5), "t%d n%d", t, n);
                DebugPrint("t%d n%d", t, n);
                benchmark_sink(GetDebugState());
            }
        });
    }
    uint8_t levels[QLX_MODULE_COUNT];
    for (int round = 0; round < 200; ++round) {
        for (auto &l : levels) l = static_cast<uint8_t>(round % 5);
        SetDebugMask(levels);
        if (uint8_t *copy = GetDebugMask()) SMFreeMem(copy);
        if (round % 20 == 0) DebugToggle();
    }
    done = true;
    for (auto &w : writers) w.join();
    // Whatever got through is whole.
    if (!DebugFile) DebugToggle();
    for (const std::string &l : log.Lines()) {
        EXPECT_TRUE(
            std::regex_match(l, std::regex(R"(^\(T:[0-9A-F]{8,16}\)\[[^\]]+\] ([A-Z]+: )?t\d+ n\d+$)")))
            << l;
    }
}

}  // namespace
