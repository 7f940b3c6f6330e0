// Start-up of the log from several threads: first calls that race each
// other, and repeated calls while other threads switch the log, print, dump
// property sets and ask for the log path. Nothing is freed under a reader,
// exactly one log mutex comes out, and every text ends whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/config_files.h"
#include "common/fault_injection.h"
#include "common/hang_limit.h"
#include "common/log_globals.h"
#include "common/test_files.h"
#include "qlx_log.h"
#include "qlx_sdo.h"
#include "qlx_string.h"
#include "sdo/sdo_sets.h"
#include "varnex.h"

namespace qlx::test {
namespace {

constexpr int kThreads = 8;
const std::string kCatalogueFile = "7 Seven\n10=Passphrase\n12 Twelve\n";
const std::string kCatalogueText = "7\nSeven\n10=Passphrase\n12\nTwelve\n";

std::string Repeated(const std::string &text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Threads that wait for one another and then start at the same moment.
class StartingGate {
public:
    explicit StartingGate(int threads) : waiting_(threads) {}
    void Pass() {
        waiting_.fetch_sub(1);
        while (waiting_.load() > 0) std::this_thread::yield();
    }

private:
    std::atomic<int> waiting_;
};

// The log globals as at load, with a catalogue file and a DebugLevels value
// in place; everything is put back afterwards.
class StartUp : public ::testing::Test {
protected:
    StartUp() : saved_catalogue_(propsCfg) {
        ini_.WriteService(IniText("general", "DebugLevels", "5,4"));
        WriteFile(RootPath("/etc/cim/zelvane/tarnsvc/tarnsvc-storage/props.cfg"), kCatalogueFile);
        AsAtLoad();
    }
    ~StartUp() override {
        if (DebugFile != nullptr) DebugToggle();
        AsAtLoad();
        propsCfg = saved_catalogue_;
    }
    static void AsAtLoad() {
        if (mutex != 0) DebugExit();
        SMFreeMem(mask);
        mask = nullptr;
        propsCfg.clear();
    }
    std::string LogPath(const TempDir &dir) const { return dir.path() + "//pelmora.log"; }

    LogGlobalsGuard globals_;
    FaultScope faults_;
    IniSandbox ini_;
    TempDir dir_a_, dir_b_;

private:
    std::string saved_catalogue_;
};

TEST_F(StartUp, FirstCallsFromManyThreadsMakeOneMutex) {
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        AsAtLoad();
        ResetFaults();
        StartingGate gate(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                gate.Pass();
                DebugInit(dir_a_.path().c_str());
            });
        }
        for (auto &t : threads) t.join();
        ASSERT_EQ(1, Calls(Site::MutexCreate)) << "more than one log mutex was made";
        ASSERT_NE(0u, mutex);
        ASSERT_EQ(Repeated(kCatalogueText, kThreads), propsCfg);
        ASSERT_EQ(LogPath(dir_a_), DebugPath);
        ASSERT_NE(nullptr, mask);
        const uint8_t expected[QLX_MODULE_COUNT] = {5, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
        ASSERT_EQ(0, std::memcmp(expected, mask->level, sizeof expected));
    }
}

// One thread starts the log again and again, alternating two directories,
// while the others use everything that reads DebugPath or the catalogue.
TEST_F(StartUp, RepeatedCallsAgainstTogglesPrintsAndDumps) {
    constexpr int kStarts = 300;
    DebugInit(dir_a_.path().c_str());
    const uint32_t lock = mutex;
    DebugToggle();
    Sdo set;
    set.AddText(10, "hunter2-secret").AddText(7, "seven").Add(12, 8, BytesOf<uint32_t>(12));

    std::atomic<bool> done{false};
    std::atomic<long> named{0};
    // Each user counts its passes, so the starts go on until every user has
    // run many times against them, however the threads are scheduled.
    constexpr int kUsers = 4;
    constexpr long kPassesEach = 20;
    std::atomic<long> passes[kUsers] = {};
    int user = 0;
    auto until_done = [&](auto step) {
        return [&done, &count = passes[user++], step] {
            while (!done.load()) {
                step();
                count.fetch_add(1);
            }
        };
    };
    auto every_user_ran = [&] {
        for (const auto &count : passes)
            if (count.load() < kPassesEach) return false;
        return true;
    };
    std::vector<std::thread> threads;
    threads.emplace_back(until_done([] { DebugToggle(); }));
    threads.emplace_back(until_done([] {
        DebugPrint2(0, 1, "a line of the printer %d", 1);
        DebugPrint("a line without a module");
    }));
    threads.emplace_back(until_done([&] {
        std::string prefix = "> ";
        PrintPropertySet2(0, 1, set.handle(), &prefix);
        PrintPropertySet(0, 1, set.handle());
    }));
    threads.emplace_back(until_done([&] {
        std::string name;
        const char *found = findPropertyName(12, &name);
        if (found != nullptr && name == "Twelve") named.fetch_add(1);
        std::string path;
        GetDebugLogPath2(&path);
        char buffer[4096];
        uint32_t size = sizeof buffer;
        GetDebugLogPath(buffer, &size);
    }));
    int starts = 0;
    // Ends after an odd index, so the last start is in dir_a_.
    while (starts < kStarts || starts % 2 == 1 || !every_user_ran()) {
        DebugInit((starts % 2 ? dir_a_ : dir_b_).path().c_str());
        ++starts;
    }
    done.store(true);
    for (auto &t : threads) t.join();

    EXPECT_EQ(lock, mutex) << "a repeated start-up replaced the log mutex";
    EXPECT_EQ(LogPath(dir_a_), DebugPath);
    EXPECT_EQ(Repeated(kCatalogueText, starts + 1), propsCfg);
    EXPECT_GT(named.load(), 0);
    for (const TempDir *dir : {&dir_a_, &dir_b_}) {
        const std::string text = ReadFile(LogPath(*dir));
        EXPECT_EQ(std::string::npos, text.find("hunter2")) << "the passphrase reached the log";
    }
}

// A print that waits for the log mutex while DebugExit holds it gets that
// mutex only after DebugExit gave it up. It must not write with it then:
// DebugInit makes a new mutex, and DebugToggle opens and closes files under
// that one, so a writer of the old mutex would race them (a use of a closed
// stream, a write into whatever file got its descriptor). Such a late print
// drops its line. The moments are forced: DebugExit holds the mutex a while,
// the destroy waits, so that the print gets the old mutex after its
// release, and the print holds it a while before it writes, so that the
// next file is open by then. Under ThreadSanitizer the race itself is seen
// as well.
TEST_F(StartUp, APrintThatGetsTheMutexAfterDebugExitWritesNothing) {
    constexpr int kRounds = 8;
    DebugInit(dir_a_.path().c_str());
    DebugToggle();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(1, GetDebugState());
        HangWatch watch(kHangLimit, "a print racing DebugExit");
        std::atomic<bool> go{false}, returned{false};
        std::thread late([&] {
            PauseAfterThisThreadsLocks(std::chrono::milliseconds(60));
            while (!go.load()) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // DebugExit holds the mutex now
            DebugPrint2(0, 1, "late %d", round);
            returned.store(true);
        });
        PauseAfterThisThreadsLocks(std::chrono::milliseconds(20));
        PauseBefore(Site::MutexDestroy, std::chrono::milliseconds(20));
        go.store(true);
        DebugExit();
        PauseAfterThisThreadsLocks(std::chrono::milliseconds(0));
        PauseBefore(Site::MutexDestroy, std::chrono::milliseconds(0));
        DebugInit(dir_a_.path().c_str());
        DebugToggle();
        DebugPrint2(0, 1, "next %d", round);
        late.join();
        EXPECT_TRUE(returned.load());
        const std::vector<std::string> lines = SplitLines(ReadFile(LogPath(dir_a_)));
        ASSERT_FALSE(lines.empty());
        for (const std::string &line : lines) {
            EXPECT_EQ(line.find("late "), std::string::npos)
                << "a print holding the old mutex wrote into the next file: " << line;
        }
    }
}

// A fatal print that finds no log mutex (after a DebugExit) writes without
// one; when a DebugInit and a switch-on come before it looks at the log, it
// writes into the new stream only under the new mutex, as every other
// writer of that stream does (else it races them: a stream closed under it,
// bytes of its stream that another thread flushes). The moments are forced:
// the print's long line waits in its allocation while the log is started
// again, and this thread holds the new mutex when the print goes on, so
// that a line written without the mutex is in the file before it gives it
// up. Under ThreadSanitizer the race itself is seen as well.
TEST_F(StartUp, AFatalPrintThatFindsTheLogStartedMeanwhileWritesUnderItsMutex) {
    DebugInit(dir_a_.path().c_str());
    DebugExit();
    ASSERT_EQ(mutex, 0u);
    HangWatch watch(kHangLimit, "a fatal print racing a start-up");
    const std::string long_text(4000, 'f');  // formatted into a block of its own
    PauseBefore(Site::Alloc, std::chrono::milliseconds(150));
    std::atomic<bool> returned{false};
    std::thread fatal([&] {
        FatalErrorPrint(0, "late %s", long_text.c_str());
        returned.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the print waits in its allocation
    PauseBefore(Site::Alloc, std::chrono::milliseconds(0));
    DebugInit(dir_a_.path().c_str());
    DebugToggle();
    ASSERT_EQ(1, GetDebugState());
    const uint32_t held = mutex;
    ASSERT_EQ(SM_STATUS_SUCCESS, SMMutexLock(held, SM_INFINITE));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the print goes on meanwhile
    const std::string while_held = ReadFile(LogPath(dir_a_));
    SMMutexUnLock(held);
    fatal.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(while_held.find("FATAL ERROR"), std::string::npos) << "written without the log mutex";
    EXPECT_EQ(ReadFile(LogPath(dir_a_)), "FATAL ERROR in QUEUE: late " + long_text + "\n");
}

}  // namespace
}  // namespace qlx::test
