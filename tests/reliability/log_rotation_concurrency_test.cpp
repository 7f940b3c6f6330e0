// Eight threads log while the log rotates several times: across the log and
// its backups no line is lost, duplicated, torn or interleaved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/fault_injection.h"
#include "common/log_fixture.h"
#include "common/test_files.h"
#include "qlx_log.h"
#include "varnex.h"

namespace qlx::test {
namespace {

constexpr uint32_t kThreads = 8;
constexpr uint32_t kLinesPerThread = 1500;
constexpr int kRotations = 5;  // fewer than the 8 backups kept
constexpr off_t kRotateAbove = 104857600;

// Line n of thread t, with a payload that tells a torn line from a whole one.
std::string Payload(uint32_t t, uint32_t n) {
    return std::string(10 + (n * 7 + t) % 120, static_cast<char>('A' + (t * 5 + n) % 26));
}

// Pushes the open log beyond the rotation threshold the cheap way: under the
// log mutex, the file is extended into a sparse one of just over 100 MiB
// (the log appends, so a write past the end would land at the end instead),
// and the next line rotates it.
bool GrowPastThreshold() {
    if (SMMutexLock(mutex, SM_INFINITE) != 0) return false;
    const bool grown = DebugFile != nullptr && std::fflush(DebugFile) == 0 &&
                       ftruncate(fileno(DebugFile), kRotateAbove + 1) == 0 &&
                       fseeko(DebugFile, 0, SEEK_END) == 0;
    SMMutexUnLock(mutex);
    qlx::test::LetTheLogSeeThePosition();
    return grown;
}

TEST(LogRotationConcurrency, NoLineLostDuplicatedOrTorn) {
    FaultScope faults;
    FakeUname("Linux");  // eight backups on this host
    LogCapture log;

    std::atomic<uint32_t> written{0};
    std::vector<std::thread> writers;
    for (uint32_t t = 0; t < kThreads; ++t) {
        writers.emplace_back([t, &written] {
            for (uint32_t n = 0; n < kLinesPerThread; ++n) {
                DebugPrint2(0, 2, "w%u n%u %s", t, n, Payload(t, n).c_str());
                written.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    // The growths are spread over the run; after each, the test waits for the
    // rotation it causes (backup k appears), so that no two growths fall on
    // the same file. Once every writer is done, a line of its own rotates.
    const uint32_t total = kThreads * kLinesPerThread;
    for (int k = 1; k <= kRotations; ++k) {
        while (written.load() < k * total / (kRotations + 2)) std::this_thread::yield();
        if (!GrowPastThreshold()) {
            ADD_FAILURE() << "cannot grow the log";
            break;
        }
        // A rotation follows the next line; 1000 lines without one mean that
        // rotation is broken, and waiting longer would only hang the test.
        const std::string backup = log.path() + "." + std::to_string(k);
        const uint32_t grown_at = written.load();
        uint32_t fillers = 0;
        while (!FileExists(backup)) {
            if (written.load() == total) {
                DebugPrint2(0, 2, "filler");
                ++fillers;
            }
            if (written.load() - grown_at + fillers > 1000 && !FileExists(backup)) {
                ADD_FAILURE() << "no rotation after growth " << k;
                break;
            }
            std::this_thread::yield();
        }
        if (HasFailure()) break;
    }
    for (auto &w : writers) w.join();
    if (HasFailure()) return;

    // Oldest first: the backups from the highest number down, then the log.
    std::vector<std::string> files;
    for (int n = kRotations; n >= 1; --n) files.push_back(log.path() + "." + std::to_string(n));
    files.push_back(log.path());
    ASSERT_FALSE(FileExists(log.path() + "." + std::to_string(kRotations + 1)));

    static const std::regex line_re(R"(^QUEUE: w(\d+) n(\d+) ([A-Z]+)$)");
    std::map<std::pair<uint32_t, uint32_t>, int> seen;
    std::vector<int64_t> last(kThreads, -1);
    size_t torn = 0;
    for (const auto &file : files) {
        SCOPED_TRACE(file);
        const std::string text = ReadSparse(file);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ('\n', text.back());
        for (const auto &raw : SplitLines(text)) {
            const std::string line = StripLogPrefix(raw);
            if (line == "QUEUE: filler") continue;
            std::smatch m;
            if (line == raw || !std::regex_match(line, m, line_re)) {
                if (++torn <= 5) ADD_FAILURE() << "torn or interleaved line: " << raw.substr(0, 120);
                continue;
            }
            uint32_t t = static_cast<uint32_t>(std::stoul(m[1]));
            uint32_t n = static_cast<uint32_t>(std::stoul(m[2]));
            ASSERT_LT(t, kThreads);
            ASSERT_LT(n, kLinesPerThread);
            EXPECT_EQ(Payload(t, n), m[3].str()) << raw;
            EXPECT_LT(last[t], static_cast<int64_t>(n)) << "thread " << t << " out of order";
            last[t] = n;
            ++seen[{t, n}];
        }
    }
    EXPECT_EQ(0u, torn);
    EXPECT_EQ(total, seen.size()) << "lines lost";
    for (const auto &[key, count] : seen) EXPECT_EQ(1, count) << "w" << key.first << " n" << key.second;
}

}  // namespace
}  // namespace qlx::test
