// A process forks while its other threads work in the library: the child
// (which has only the forking thread) finds every process-wide lock of the
// library and of the support library in a sound state and can use each
// family at once; and the parent is not held up by the child for the
// child's whole life (no lock of a file stays held through the child's
// copy of a descriptor).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/config_files.h"
#include "common/hang_limit.h"
#include "common/log_fixture.h"
#include "common/queue_helpers.h"
#include "common/test_files.h"
#include "qlx_config.h"
#include "qlx_events.h"
#include "qlx_log.h"
#include "qlx_queue.h"
#include "qlx_sdo.h"
#include "varnex.h"

namespace qlx::test {
namespace {

constexpr int kLoadThreads = 6;
constexpr int kForks = 60;

// What the threads of the process do while it forks, and what the child
// then does with the same family; the child's result is its exit code.
struct ForkCase {
    const char *name;
    void (*load)(int thread, int n);
    int (*child)();
};

const char *kCatalogue = "7 Seven\n12 Twelve\n";
constexpr uint8_t kU32Type = 8;  // an unsigned 32-bit value

void PrintLines(int thread, int n) {
    DebugPrint2(0, 1, "load t%d n%d", thread, n);
}
int PrintALine() {
    DebugPrint2(0, 1, "from the child");
    DebugPrint("from the child, unfiltered");
    FatalErrorPrint(0, "from the child, fatal");
    return GetDebugState() == 1 ? 0 : 1;
}

// Switching, shifting and starting the log, and the catalogue's readers.
void UseTheLog(int thread, int n) {
    switch (thread % 4) {
        case 0:
            if (n % 16 == 0) {
                DebugToggle();
                DebugToggle();
            }
            break;
        case 1: {
            std::string path;
            GetDebugLogPath2(&path);
            PushLog((path + ".shifted").c_str(), 2);
            break;
        }
        case 2: {
            std::string name;
            findPropertyName(12, &name);
            break;
        }
        default:
            if (n % 64 == 0) {
                std::string path;
                GetDebugLogPath2(&path);
                DebugInit(path.substr(0, path.rfind('/')).c_str());
            }
    }
    DebugPrint2(0, 1, "load t%d n%d", thread, n);
}
int SwitchAndShiftTheLog() {
    std::string path, name;
    if (GetDebugLogPath2(&path) != 0) return 2;
    DebugInit(path.substr(0, path.rfind('/')).c_str());
    if (findPropertyName(12, &name) == nullptr || name != "Twelve") return 3;
    // -1 when the parent's load threads, another process now, hold the
    // name's shift lock longer than the library waits for such a lock.
    const int32_t pushed = PushLog((path + ".shifted").c_str(), 2);
    if (pushed != 0 && pushed != QLX_FAILURE) return 4;
    DebugToggle();
    DebugToggle();
    if (GetDebugState() == 0) DebugToggle();  // the fork came between a load thread's two toggles
    DebugPrint2(0, 1, "from the child");
    return GetDebugState() == 1 ? 0 : 5;
}

void UseQueues(int thread, int n) {
    MsgQueue *q = nullptr;
    if (QueueInit(&q) != 0) return;
    void *msg = nullptr;
    QueuePut(q, Msg(static_cast<uintptr_t>(thread * 1000 + n % 1000 + 1)));
    QueueGet(q, &msg);
    QueueDestroy(q);
}
int UseAQueue() {
    MsgQueue *q = nullptr;
    if (QueueInit(&q) != 0) return 2;
    void *msg = nullptr;
    if (QueuePut(q, Msg(7)) != 0 || QueueGet(q, &msg) != 0 || msg != Msg(7)) return 3;
    QueueDestroy(q);
    return 0;
}

void UseTheEventMap(int thread, int n) {
    InsertEventinQueue(n % 50, "nexus", "4", "load", thread);
    int32_t key = 0, trap = 0;
    uint32_t counter = 0;
    char desc[1024];
    readQEventMaps(&key, &counter, desc, &trap, 1);
    getNumberofEvents();
}
int InsertAnEvent() {
    const int32_t first = InsertEventinQueue(4711, "child nexus", "4", "child", 1);
    const int32_t second = InsertEventinQueue(4711, "child nexus", "4", "child", 1);
    return first == 0 && second == 1 ? 0 : 2;
}

void UseSdoSets(int thread, int n) {
    const uint32_t set = SMSDOConfigAlloc();
    const uint32_t value = static_cast<uint32_t>(thread * 100000 + n);
    SMSDOConfigAddData(set, 7, kU32Type, &value, sizeof value, 1);
    uint32_t out = 0;
    GetPropertyU32(set, 7, &out);
    SMSDOConfigFree(set);
}
int UseAnSdoSet() {
    const uint32_t set = SMSDOConfigAlloc();
    if (set == 0) return 2;
    const uint32_t value = 42;
    uint32_t out = 0;
    if (SMSDOConfigAddData(set, 7, kU32Type, &value, sizeof value, 1) != 0 ||
        GetPropertyU32(set, 7, &out) != 0 || out != 42)
        return 3;
    SMSDOConfigFree(set);
    void *block = SMAllocMem(24);  // a small block of the support library's pool
    if (block == nullptr) return 4;
    SMFreeMem(block);
    return 0;
}

void UseTheIniFiles(int thread, int n) {
    const std::string key = "Key" + std::to_string(thread);
    SSSetPrivateIniValue2("general", key.c_str(), std::to_string(n).c_str());
    char value[64];
    uint32_t size = sizeof value;
    SSGetPrivateIniValue2("general", key.c_str(), value, &size);
    std::string dir;
    GetInstallPath2(&dir);
}
int UseAnIniFile() {
    if (SSSetPrivateIniValue2("child", "Key", "value") != 0) return 2;
    char value[64];
    uint32_t size = sizeof value;
    if (SSGetPrivateIniValue2("child", "Key", value, &size) != 0 || std::strcmp(value, "value") != 0)
        return 3;
    std::string dir;
    return GetInstallPath2(&dir) == 0 ? 0 : 4;
}

// Rotations and the removal of the backup they set aside, which the prints
// that follow cut down step by step: one thread makes the log look full
// (a hole up to the rotation size), so that prints rotate and then cut the
// set-aside backup down, each step under its own lock. The child rotates
// once more and stops the log, which removes what is left of it at once.
constexpr off_t kRotateAbove = 104857600;

bool FillTheLogWithAHole() {
    std::string path;
    return GetDebugLogPath2(&path) == 0 && truncate(path.c_str(), kRotateAbove + 1) == 0;
}
// In the child: the parent's threads go on rotating, and between a
// rotation's rename and its new file no file stands at the path, for as long
// as the rotating thread is kept from running on a busy machine.
bool FillTheLogWithAHoleOnceThereIsOne() {
    for (int tries = 0; tries < 2000; ++tries) {
        if (FillTheLogWithAHole()) return true;
        if (errno != ENOENT) return false;
        usleep(1000);
    }
    return false;
}
void RotateAndDiscard(int thread, int n) {
    if (thread == 0 && n % 8 == 0) FillTheLogWithAHole();
    DebugPrint2(0, 1, "load t%d n%d", thread, n);
}
int RotateAndStop() {
    if (!FillTheLogWithAHoleOnceThereIsOne()) return 2;
    DebugPrint2(0, 1, "from the child");
    return DebugExit() == 0 ? 0 : 3;
}

const ForkCase kCases[] = {
    {"Print", PrintLines, PrintALine},
    {"SwitchShiftAndStartTheLog", UseTheLog, SwitchAndShiftTheLog},
    {"Queue", UseQueues, UseAQueue},
    {"EventMap", UseTheEventMap, InsertAnEvent},
    {"SdoSetsAndMemory", UseSdoSets, UseAnSdoSet},
    {"IniFilesAndPaths", UseTheIniFiles, UseAnIniFile},
    {"RotationAndItsDiscardedBackup", RotateAndDiscard, RotateAndStop},
};

// The threads of the load, running until the scope ends.
class Load {
public:
    explicit Load(void (*step)(int, int)) {
        for (int t = 0; t < kLoadThreads; ++t) {
            threads_.emplace_back([this, step, t] {
                for (int n = 0; !stop_.load(std::memory_order_relaxed); ++n) step(t, n);
            });
        }
    }
    ~Load() {
        Stop();
        for (auto &t : threads_) t.join();
    }
    // The threads end after the step they are in.
    void Stop() { stop_.store(true); }
    Load(const Load &) = delete;
    Load &operator=(const Load &) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The library's state for every case: the log on in a scratch file, a
// catalogue, the INI files of a sandbox, an empty event map.
class LibraryInUse : public ::testing::Test {
protected:
    LibraryInUse() {
        WriteFile(RootPath("/etc/cim/zelvane/tarnsvc/tarnsvc-storage/props.cfg"), kCatalogue);
        ini_.WriteService(IniText("general", "DebugLevels", "3"));
        ReadyFatalFallback();
        DebugInit(log_dir_.path().c_str());
        DebugToggle();
        DrainEventMap();
    }
    ~LibraryInUse() override {
        DebugExit();
        DrainEventMap();
        ResetEventMutex();
    }

    IniSandbox ini_;
    TempDir log_dir_;
};

class ForkUnderLoad : public LibraryInUse, public ::testing::WithParamInterface<ForkCase> {};

TEST_P(ForkUnderLoad, TheChildUsesTheFamilyAtOnce) {
    const ForkCase &c = GetParam();
    int hung = 0, failed = 0;
    std::string first_problem;
    CaptureStdoutOf([&] {
        Load load(c.load);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (int i = 0; i < kForks && hung == 0; ++i) {
            const ChildEnd end = RunInChild(c.child);
            if (end.ok()) continue;
            ++(end.hung ? hung : failed);
            if (first_problem.empty()) first_problem = "fork " + std::to_string(i) + ": " + end.Describe();
        }
    });
    EXPECT_EQ(0, hung) << first_problem;
    EXPECT_EQ(0, failed) << first_problem;
}

INSTANTIATE_TEST_SUITE_P(Families, ForkUnderLoad, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ForkCase> &info) {
                             return std::string(info.param.name);
                         });

// Two threads of one process fork at the same moment while others print:
// the C library runs one fork's prepare handler while another fork's parent
// handler runs, so what the log's handlers keep from prepare to parent must
// be the forking thread's own. Each child uses the log at once.
TEST_F(LibraryInUse, TwoThreadsForkingAtOnceEachGetTheLogBack) {
    constexpr int kForksEach = 40;
    std::atomic<int> hung{0}, failed{0};
    CaptureStdoutOf([&] {
        Load load(PrintLines);
        std::vector<std::thread> forkers;
        for (int t = 0; t < 2; ++t) {
            forkers.emplace_back([&] {
                for (int i = 0; i < kForksEach && hung.load() == 0; ++i) {
                    const ChildEnd end = RunInChild(PrintALine);
                    if (!end.ok()) ++(end.hung ? hung : failed);
                }
            });
        }
        for (auto &f : forkers) f.join();
    });
    EXPECT_EQ(0, hung.load());
    EXPECT_EQ(0, failed.load());
    DebugPrint2(0, 1, "the parent still prints");
    EXPECT_EQ(GetDebugState(), 1);
}

// A child that lives on without exec, forked while another thread held a
// lock on a file (the INI files' writer lock, the log directory's shift
// lock): the parent's next use of that lock must not wait for the child's
// end. The child waits until the parent is done (or 10 s have passed).
struct HeldLockCase {
    const char *name;
    void (*load)(int thread, int n);  // takes the lock again and again
    void (*use)();                    // takes it once, in the parent
};

void WriteIniValues(int thread, int n) {
    SSSetPrivateIniValue2("general", ("Load" + std::to_string(thread)).c_str(), std::to_string(n).c_str());
}
void WriteAnIniValue() {
    SSSetPrivateIniValue2("general", "Parent", "value");
}
void ShiftAndSwitch(int thread, int n) {
    std::string path;
    GetDebugLogPath2(&path);
    if (thread % 2 == 0) {
        PushLog((path + ".shifted").c_str(), 2);
    } else {
        DebugToggle();
        DebugToggle();
    }
    DebugPrint2(0, 1, "load t%d n%d", thread, n);
}
void SwitchTheLog() {
    DebugToggle();
    DebugToggle();
    std::string path;
    GetDebugLogPath2(&path);
    PushLog((path + ".shifted").c_str(), 2);
    DebugPrint2(0, 1, "parent");
}

const HeldLockCase kHeldLockCases[] = {
    {"IniWriterLock", WriteIniValues, WriteAnIniValue},
    {"LogDirectoryLock", ShiftAndSwitch, SwitchTheLog},
};

class ForkWhileALockIsHeld : public LibraryInUse, public ::testing::WithParamInterface<HeldLockCase> {};

TEST_P(ForkWhileALockIsHeld, TheParentDoesNotWaitForTheChild) {
    constexpr int kRounds = 20;
    const HeldLockCase &c = GetParam();
    int stalled = 0;
    for (int round = 0; round < kRounds && stalled == 0; ++round) {
        int release[2];
        ASSERT_EQ(0, pipe(release));
        Load load(c.load);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const pid_t child = ForkChild([&release] {
            close(release[1]);
            char byte;
            // Lives until the parent is done; never longer than the limit.
            alarm(static_cast<unsigned>(kHangLimit.count()) + 5);
            return read(release[0], &byte, 1) >= 0 ? 0 : 1;
        });
        load.Stop();
        close(release[0]);
        std::atomic<bool> done{false};
        std::thread use([&] {
            c.use();
            done.store(true);
        });
        const auto give_up = std::chrono::steady_clock::now() + kHangLimit;
        while (!done.load() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!done.load()) {
            ++stalled;
            ADD_FAILURE() << "round " << round << ": the parent waited for the child";
        }
        close(release[1]);  // the child ends, and whatever it held with it
        use.join();
        EXPECT_TRUE(AwaitChild(child).ok());
    }
    EXPECT_EQ(0, stalled);
}

INSTANTIATE_TEST_SUITE_P(Locks, ForkWhileALockIsHeld, ::testing::ValuesIn(kHeldLockCases),
                         [](const ::testing::TestParamInfo<HeldLockCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qlx::test
