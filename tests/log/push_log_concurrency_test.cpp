// Shifts of one name racing each other and the log's own rotation: every
// generation survives somewhere among the file and its backups, and a call
// that reports success lost nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/fault_injection.h"
#include "common/hang_limit.h"
#include "common/log_fixture.h"
#include "common/test_files.h"
#include "qlx_log.h"

namespace qlx::test {
namespace {

constexpr int kTrials = 40;
constexpr off_t kRotateAbove = 104857600;

std::string Name(const std::string &base, unsigned n) {
    return n == 0 ? base : base + "." + std::to_string(n);
}

// Releases the threads of one trial together, so that their calls overlap.
class StartLine {
public:
    explicit StartLine(int parties) : waiting_(parties) {}
    void Arrive() {
        waiting_.fetch_sub(1);
        while (waiting_.load() > 0) std::this_thread::yield();
    }

private:
    std::atomic<int> waiting_;
};

TEST(PushLogConcurrency, TwoShiftsOfOneNameLoseNothing) {
    FaultScope faults;
    TempDir dir;
    const std::string base = dir.file("app.log");
    int lossy = 0, misreported = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        for (unsigned n = 0; n <= 3; ++n) WriteFile(Name(base, n), "f" + std::to_string(n));
        StartLine start(2);
        int32_t rc[2] = {-99, -99};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&, t] {
                start.Arrive();
                rc[t] = PushLog(base.c_str(), 8);
            });
        }
        for (auto &th : threads) th.join();
        // One after the other, the two shifts move f0 to backup 2 and f3 to
        // backup 5; nothing is ever removed with 8 backups.
        std::set<std::string> contents;
        for (unsigned n = 0; n <= 9; ++n) {
            if (FileExists(Name(base, n))) contents.insert(ReadFile(Name(base, n)));
        }
        const bool lost = contents != std::set<std::string>{"f0", "f1", "f2", "f3"};
        lossy += lost;
        misreported += lost && (rc[0] == 0 || rc[1] == 0);
        EXPECT_EQ(0, rc[0]) << "trial " << trial;
        EXPECT_EQ(0, rc[1]) << "trial " << trial;
        EXPECT_EQ(ReadFile(Name(base, 2)), "f0") << "trial " << trial;
        EXPECT_EQ(ReadFile(Name(base, 5)), "f3") << "trial " << trial;
    }
    EXPECT_EQ(0, lossy) << "trials that lost a file";
    EXPECT_EQ(0, misreported) << "trials that lost a file and reported success";
}

TEST(PushLogConcurrency, ShiftDuringTheLogsRotationLosesNoGeneration) {
    FaultScope faults;
    FakeUname("Linux");  // eight backups
    LogCapture log;
    const std::string base = log.path();
    int lossy = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        for (unsigned n = 1; n <= 10; ++n) RemoveFile(Name(base, n));
        WriteFile(Name(base, 1), "older");
        // The open log is grown beyond the limit: the next line rotates it.
        ASSERT_EQ(fflush(DebugFile), 0);
        ASSERT_EQ(ftruncate(fileno(DebugFile), kRotateAbove + 1), 0);
        ASSERT_EQ(fseeko(DebugFile, kRotateAbove + 1, SEEK_SET), 0);
        qlx::test::LetTheLogSeeThePosition();
        StartLine start(2);
        std::thread printer([&] {
            start.Arrive();
            DebugPrint2(0, 0, "line of trial %d", trial);
        });
        std::thread shifter([&] {
            start.Arrive();
            PushLog(base.c_str(), 8);
        });
        printer.join();
        shifter.join();
        ASSERT_EQ(GetDebugState(), 1);
        ASSERT_EQ(fflush(DebugFile), 0);
        // The grown generation, the older backup and the new line all
        // survive, wherever the two shifts put them.
        bool big = false, older = false, line = false;
        for (unsigned n = 0; n <= 10; ++n) {
            struct stat st;
            if (stat(Name(base, n).c_str(), &st) != 0) continue;
            if (st.st_size > kRotateAbove) {
                big = true;
                continue;
            }
            const std::string text = ReadFile(Name(base, n));
            older |= text == "older";
            line |= text.find("QUEUE: line of trial " + std::to_string(trial) + "\n") != std::string::npos;
        }
        lossy += !(big && older && line);
        EXPECT_TRUE(big) << "the grown log was lost";
        EXPECT_TRUE(older) << "the older backup was lost";
        EXPECT_TRUE(line) << "the line was lost";
        // The next trial starts from a log of its own.
        DebugToggle();
        DebugToggle();
    }
    EXPECT_EQ(0, lossy) << "trials that lost a generation";
}

// Shifts of other names, one after another from several threads, never keep
// the log's own switch-on from its turn at the shifts: the switch holds the
// log mutex while it waits, so every print of the process waits with it.
TEST(PushLogConcurrency, ShiftsInALoopNeverStarveTheLogsSwitch) {
    constexpr int kThreads = 3;  // of each kind
    constexpr int kSwitches = 50;
    LogCapture log;
    const std::string side = log.path() + ".side";
    std::atomic<bool> stop{false};
    std::atomic<int> switched{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                PushLog(side.c_str(), 2);
                DebugPrint2(0, 1, "shifted");
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < kSwitches && !stop.load(); ++i) {
                DebugToggle();
                DebugToggle();
                DebugPrint2(0, 1, "switched");
            }
            switched.fetch_add(1);
        });
    }
    const auto give_up = std::chrono::steady_clock::now() + kHangLimit;
    while (switched.load() < kThreads && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(kThreads, switched.load()) << "threads done with their switches while other names were shifted";
    stop.store(true);
    for (auto &t : threads) t.join();
    EXPECT_EQ(GetDebugState(), 1);
}

// A shift that does not get this process's turn in time (another thread's
// shift holds it far longer: it waits in its first allocation) carries on
// without it, as with another process's lock: it gives QLX_FAILURE and
// moves nothing. The other shift completes.
TEST(PushLogConcurrency, AShiftThatCannotHaveItsTurnInTimeMovesNothing) {
    FaultScope faults;
    TempDir dir;
    const std::string held = dir.file("held.log");
    const std::string waiting = dir.file("waiting.log");
    WriteFile(held, "h");
    WriteFile(waiting, "w");
    // Some sixty times the wait of the refused shift.
    PauseBefore(Site::Alloc, std::chrono::seconds(3));
    std::atomic<int32_t> held_rc{-99};
    std::thread holder([&] { held_rc.store(PushLog(held.c_str(), 1)); });
    // The shift takes its turn before it opens its lock file.
    while (!FileExists(held + ".lock")) std::this_thread::yield();
    EXPECT_EQ(PushLog(waiting.c_str(), 1), QLX_FAILURE);
    PauseBefore(Site::Alloc, std::chrono::microseconds(0));
    holder.join();
    EXPECT_EQ(held_rc.load(), 0);
    EXPECT_EQ(ReadFile(held + ".1"), "h");
    EXPECT_EQ(ReadFile(waiting), "w");
    EXPECT_FALSE(FileExists(waiting + ".1"));
}

}  // namespace
}  // namespace qlx::test
