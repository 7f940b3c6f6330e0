// Switching the log on and off, the level array, the log path and the
// states without a log mutex.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/config_files.h"
#include "common/fault_injection.h"
#include "common/log_fixture.h"
#include "common/log_globals.h"
#include "common/test_files.h"
#include "qlx_log.h"
#include "qlx_string.h"
#include "varnex.h"

namespace {

using qlx::test::ArmFault;
using qlx::test::Site;

std::vector<uint8_t> Levels(uint8_t first) {
    std::vector<uint8_t> levels(QLX_MODULE_COUNT);
    for (uint32_t i = 0; i < QLX_MODULE_COUNT; ++i) levels[i] = static_cast<uint8_t>(first + i);
    return levels;
}

std::vector<uint8_t> CurrentLevels() {
    uint8_t *copy = GetDebugMask();
    if (copy == nullptr) return {};
    std::vector<uint8_t> out(copy, copy + QLX_MODULE_COUNT);
    SMFreeMem(copy);
    return out;
}

class LogControl : public ::testing::Test {
protected:
    void SetUp() override {
        DebugPath = dir_.file("control.log");
        mutex = SMMutexCreate(0);
        ASSERT_NE(mutex, 0u);
        uint8_t threes[QLX_MODULE_COUNT];
        std::memset(threes, 3, sizeof threes);
        SetDebugMask(threes);
    }
    std::string LogText() const { return qlx::test::ReadFile(DebugPath); }

    qlx::test::FaultScope faults_;
    qlx::test::LogGlobalsGuard globals_;
    qlx::test::TempDir dir_;
};

TEST_F(LogControl, ToggleSwitchesOnIntoAnEmptyFileAndOffAgain) {
    qlx::test::WriteFile(DebugPath, "old content\n");
    EXPECT_EQ(GetDebugState(), 0);
    DebugPrint2(0, 0, "while off");
    EXPECT_EQ(LogText(), "old content\n");

    EXPECT_EQ(DebugToggle(), 0);
    EXPECT_EQ(GetDebugState(), 1);
    EXPECT_EQ(LogText(), "");
    DebugPrint2(0, 0, "while on");

    EXPECT_EQ(DebugToggle(), 0);
    EXPECT_EQ(GetDebugState(), 0);
    EXPECT_EQ(DebugFile, nullptr);
    DebugPrint2(0, 0, "off again");
    ASSERT_EQ(qlx::test::SplitLines(LogText()).size(), 1u);
    EXPECT_EQ(qlx::test::StripLogPrefix(qlx::test::SplitLines(LogText())[0]), "QUEUE: while on");
}

// The log's descriptor is close-on-exec: a program the process starts does
// not keep the file (and its lock) held.
TEST_F(LogControl, TheLogFileIsClosedOnExec) {
    ASSERT_EQ(DebugToggle(), 0);
    ASSERT_NE(DebugFile, nullptr);
    const int flags = fcntl(fileno(DebugFile), F_GETFD);
    ASSERT_GE(flags, 0);
    EXPECT_NE(flags & FD_CLOEXEC, 0);
    DebugToggle();
}

// A path that cannot be opened leaves the log off and nothing behind: an
// empty path names no directory, so no lock file is made in the process's
// working directory.
// A child forked without exec keeps the inherited descriptor and its lock:
// while it lives it counts as another process that has the log open, and
// the parent's next switch-on appends instead of emptying the file.
TEST_F(LogControl, AForkedChildHoldingTheLogKeepsItsLinesAcrossASwitchOn) {
    ASSERT_EQ(DebugToggle(), 0);
    DebugPrint2(0, 0, "before the fork");
    int release[2];
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(release[1]);
        char c;
        (void)!read(release[0], &c, 1);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    close(release[0]);
    DebugToggle();
    DebugToggle();
    DebugPrint2(0, 0, "after the switch-on");
    close(release[1]);
    waitpid(child, nullptr, 0);
    DebugToggle();
    std::vector<std::string> messages;
    for (const std::string &l : qlx::test::SplitLines(LogText()))
        messages.push_back(qlx::test::StripLogPrefix(l));
    EXPECT_EQ(messages, (std::vector<std::string>{"QUEUE: before the fork", "QUEUE: after the switch-on"}));
    // With the child gone the file is the process's own again.
    DebugToggle();
    EXPECT_EQ(LogText(), "");
    DebugToggle();
}

TEST_F(LogControl, ToggleOfAPathThatCannotBeOpenedLeavesTheLogOff) {
    qlx::test::TempDir cwd;
    char *const old_cwd = getcwd(nullptr, 0);
    ASSERT_NE(old_cwd, nullptr);
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);
    for (const std::string &path : {std::string(), dir_.file("missing/dir/x.log")}) {
        DebugPath = path;
        EXPECT_EQ(DebugToggle(), 0) << path;
        EXPECT_EQ(GetDebugState(), 0) << path;
    }
    EXPECT_FALSE(qlx::test::FileExists(cwd.file(".lock")));
    EXPECT_EQ(chdir(old_cwd), 0);
    std::free(old_cwd);
}

TEST_F(LogControl, ExitClosesAndDestroysButKeepsPathAndLevels) {
    const std::vector<uint8_t> levels = Levels(7);
    SetDebugMask(levels.data());
    DebugToggle();
    const std::string path = DebugPath;
    EXPECT_EQ(DebugExit(), 0);
    EXPECT_EQ(mutex, 0u);
    EXPECT_EQ(GetDebugState(), 0);
    EXPECT_EQ(DebugPath, path);
    EXPECT_EQ(CurrentLevels(), levels);
}

TEST_F(LogControl, WithoutAMutexPrintsDropAndToggleStillWorks) {
    SMMutexDestroy(mutex);
    mutex = 0;
    EXPECT_EQ(DebugToggle(), SM_STATUS_BAD_HANDLE);
    EXPECT_EQ(GetDebugState(), 1);
    DebugPrint2(0, 0, "dropped");
    DebugPrint("dropped");
    FatalErrorPrint(1, "kept");
    EXPECT_EQ(LogText(), "FATAL ERROR in MOR: kept\n");
    EXPECT_EQ(DebugToggle(), SM_STATUS_BAD_HANDLE);
    EXPECT_EQ(GetDebugState(), 0);
    EXPECT_EQ(DebugExit(), SM_STATUS_BAD_HANDLE);
    EXPECT_EQ(DebugExit(), SM_STATUS_BAD_HANDLE);
}

TEST_F(LogControl, ALockThatCannotBeTakenDropsOnlyThatLine) {
    DebugToggle();
    ArmFault(Site::MutexLock, 1, SM_STATUS_TIMEOUT);
    DebugPrint2(0, 0, "dropped");
    DebugPrint2(0, 0, "kept");
    ArmFault(Site::MutexLock, 1, SM_STATUS_TIMEOUT);
    DebugPrint("dropped too");
    const std::vector<std::string> lines = qlx::test::SplitLines(LogText());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(qlx::test::StripLogPrefix(lines[0]), "QUEUE: kept");
}

TEST_F(LogControl, ToggleAndExitCarryOnWhenTheLockFails) {
    ArmFault(Site::MutexLock, 1, SM_STATUS_TIMEOUT);
    EXPECT_EQ(DebugToggle(), SM_STATUS_NOT_OWNER);  // the release of a lock not held
    EXPECT_EQ(GetDebugState(), 1);
    ArmFault(Site::MutexLock, 1, SM_STATUS_TIMEOUT);
    EXPECT_EQ(DebugExit(), 0);
    EXPECT_EQ(GetDebugState(), 0);
    EXPECT_EQ(mutex, 0u);
}

TEST_F(LogControl, ToggleHandsBackTheResultOfTheRelease) {
    ArmFault(Site::MutexUnlock, 1, 99);
    EXPECT_EQ(DebugToggle(), 99);
    EXPECT_EQ(GetDebugState(), 1);
    // The failed release left the mutex held by this thread.
    SMMutexUnLock(mutex);
}

TEST_F(LogControl, SetAndGetTheLevelArray) {
    const std::vector<uint8_t> levels = Levels(0);
    SetDebugMask(levels.data());
    EXPECT_EQ(CurrentLevels(), levels);
    SetDebugMask(nullptr);
    EXPECT_EQ(CurrentLevels(), levels);
    // The copy is the caller's own.
    uint8_t *copy = GetDebugMask();
    ASSERT_NE(copy, nullptr);
    copy[0] = 200;
    EXPECT_EQ(CurrentLevels(), levels);
    SMFreeMem(copy);
}

TEST_F(LogControl, LevelArrayIsCreatedOnDemand) {
    DebugMask *saved = mask;
    mask = nullptr;
    EXPECT_EQ(GetDebugMask(), nullptr);
    ArmFault(Site::Alloc, 1);
    const std::vector<uint8_t> levels = Levels(1);
    SetDebugMask(levels.data());
    EXPECT_EQ(mask, nullptr);
    SetDebugMask(levels.data());
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(CurrentLevels(), levels);
    SMFreeMem(mask);
    mask = saved;
}

TEST_F(LogControl, LevelCopyFailsWithoutMemory) {
    ArmFault(Site::Alloc, 1);
    EXPECT_EQ(GetDebugMask(), nullptr);
    EXPECT_EQ(CurrentLevels().size(), QLX_MODULE_COUNT);
}

TEST_F(LogControl, LevelsSurviveExit) {
    const std::vector<uint8_t> levels = Levels(2);
    SetDebugMask(levels.data());
    DebugExit();
    EXPECT_EQ(CurrentLevels(), levels);
}

// The size word is only written: whatever it held (0, garbage, the room),
// the path and its zero byte are copied and the word gets their size. A
// caller gives a buffer that holds the path; PATH_MAX bytes always do.
TEST_F(LogControl, LogPathIsCopiedWhateverTheSizeWordHeld) {
    struct Case {
        const char *path;
        uint32_t size_word;
    };
    const Case cases[] = {
        {"", 0}, {"", 1}, {"", 0xDEADBEEF}, {"/x/y", 0}, {"/x/y", 4}, {"/x/y", 5}, {"/x/y", 0xFFFFFFFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " size word " + std::to_string(c.size_word));
        DebugPath = c.path;
        const uint32_t needed = static_cast<uint32_t>(std::strlen(c.path)) + 1;
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        uint32_t size = c.size_word;
        EXPECT_EQ(GetDebugLogPath(buffer, &size), 0);
        EXPECT_EQ(size, needed);
        const std::string written(buffer, sizeof buffer);
        EXPECT_EQ(written.substr(0, needed), std::string(c.path) + '\0');
        EXPECT_EQ(written.substr(needed), std::string(sizeof buffer - needed, '#'));
    }
    char buffer[8];
    uint32_t size = 0;
    EXPECT_EQ(GetDebugLogPath(buffer, nullptr), QLX_FAILURE);
    EXPECT_EQ(GetDebugLogPath(nullptr, &size), QLX_FAILURE);
}

// The library never uses a log path of PATH_MAX bytes or more (it could not
// be opened anyway), so a PATH_MAX buffer always holds what GetDebugLogPath
// copies: DebugInit keeps the path it had, and a caller's own longer
// DebugPath reads as no path at all.
TEST_F(LogControl, ALogPathIsNeverLongerThanAPathMaxBuffer) {
    qlx::test::IniSandbox ini;
    ini.WriteService(qlx::test::IniText("general", "DebugLevels", "3,3,3,3,3,3,3,3,3,3,3,3,3"));
    const std::string before = DebugPath;
    const std::string deep = "/" + std::string(PATH_MAX, 'd');
    DebugInit(deep.c_str());
    EXPECT_EQ(DebugPath, before);
    const std::string fits = std::string(PATH_MAX - 1 - std::strlen("//pelmora.log"), 'f');
    DebugInit(fits.c_str());
    EXPECT_EQ(DebugPath.size(), static_cast<size_t>(PATH_MAX - 1));

    DebugPath = std::string(PATH_MAX, 'p');
    std::vector<char> buffer(PATH_MAX, '#');
    uint32_t size = 0;
    EXPECT_EQ(GetDebugLogPath(buffer.data(), &size), 0);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], '#');
    sm_string handle = sm_create();
    EXPECT_EQ(GetDebugLogPath2(handle), QLX_FAILURE);
    sm_destroy(handle);
    DebugToggle();
    EXPECT_EQ(GetDebugState(), 0);
}

TEST_F(LogControl, LogPathIntoAHandle) {
    sm_string handle = sm_create();
    sm_strcat(handle, "untouched");
    DebugPath.clear();
    EXPECT_EQ(GetDebugLogPath2(handle), QLX_FAILURE);
    EXPECT_EQ(*handle, "untouched");
    DebugPath = "/var/log/a.log";
    EXPECT_EQ(GetDebugLogPath2(handle), 0);
    EXPECT_EQ(*handle, "/var/log/a.log");
    sm_destroy(handle);
}

// A caller that holds the log mutex to write through DebugFile may still ask
// for the path and start the log again: none of these takes the log mutex,
// so none of them waits for the caller itself (on a platform whose mutex
// blocks on a relock, one that did would hang here for good). The start-up
// finds its configuration here: a missing one is reported through the log,
// and a print does take the log mutex.
TEST_F(LogControl, PathCallsAndStartUpNeverWaitForALogMutexTheCallerHolds) {
    qlx::test::IniSandbox ini;
    ini.WriteService(qlx::test::IniText("general", "DebugLevels", "3,3,3,3,3,3,3,3,3,3,3,3,3"));
    struct Case {
        const char *name;
        std::function<void()> call;
    };
    const std::string directory = dir_.path();
    const Case cases[] = {
        {"GetDebugLogPath",
         [] {
             char buffer[4096];
             uint32_t size = sizeof buffer;
             EXPECT_EQ(GetDebugLogPath(buffer, &size), 0);
         }},
        {"GetDebugLogPath2",
         [] {
             sm_string handle = sm_create();
             EXPECT_EQ(GetDebugLogPath2(handle), 0);
             sm_destroy(handle);
         }},
        {"DebugInit", [&] { DebugInit(directory.c_str()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        std::thread caller([&] {
            ASSERT_EQ(SMMutexLock(mutex, SM_INFINITE), 0);
            c.call();
            EXPECT_EQ(SMMutexUnLock(mutex), 0);
            done.set_value();
        });
        if (finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << c.name << " waited for the log mutex its own caller holds";
            std::fflush(nullptr);
            std::_Exit(1);  // the caller's thread cannot be joined
        }
        caller.join();
    }
    EXPECT_EQ(DebugPath, directory + "//pelmora.log");  // the directory, a slash, "/pelmora.log"
}

}  // namespace
