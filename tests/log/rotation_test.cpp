// Rotation of the log beyond 100 MiB. The file is grown with ftruncate and
// a seek through DebugFile, so nothing near 100 MiB is ever written.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/config_files.h"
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

// Contents of the backups 1..10 that exist; a grown log reads "<big>".
std::map<unsigned, std::string> Backups(const std::string &base) {
    std::map<unsigned, std::string> out;
    for (unsigned n = 1; n <= 10; ++n) {
        const std::string name = base + "." + std::to_string(n);
        off_t size = SizeOf(name);
        if (size >= 0) out[n] = size >= kLimit ? "<big>" : qlx::test::ReadFile(name);
    }
    return out;
}

class Rotation : public qlx::test::LogTest {
protected:
    void GrowTo(off_t position) {
        ASSERT_EQ(fflush(DebugFile), 0);
        ASSERT_EQ(ftruncate(fileno(DebugFile), position), 0);
        ASSERT_EQ(fseeko(DebugFile, position, SEEK_SET), 0);
        qlx::test::LetTheLogSeeThePosition();
    }
    std::string Backup(unsigned n) const { return log_.path() + "." + std::to_string(n); }

    qlx::test::FaultScope faults_;
};

TEST_F(Rotation, OnlyAPositionBeyondTheLimitRotates) {
    struct Case {
        off_t position;
        bool tagged;
        bool rotated;
    };
    const Case cases[] = {
        {kLimit, true, false},
        {kLimit + 1, true, true},
        {kLimit, false, false},
        {kLimit + 1, false, true},
    };
    for (const Case &c : cases) {
        DebugToggle();
        qlx::test::RemoveFile(Backup(1));
        DebugToggle();
        GrowTo(c.position);
        if (c.tagged) {
            DebugPrint2(0, 0, "line");
        } else {
            DebugPrint("line");
        }
        const std::string expect = c.tagged ? "QUEUE: line" : "line";
        ASSERT_EQ(GetDebugState(), 1);
        if (c.rotated) {
            EXPECT_EQ(SizeOf(Backup(1)), c.position);
            // The line that found the file too long opens the new file, and
            // the next one follows it there.
            DebugPrint2(0, 0, "after");
            EXPECT_EQ(log_.Messages(), (std::vector<std::string>{expect, "QUEUE: after"}));
        } else {
            EXPECT_EQ(SizeOf(Backup(1)), -1);
            const auto tail = qlx::test::SplitLines(ReadFrom(log_.path(), c.position));
            EXPECT_EQ(tail.size(), 1u);
            EXPECT_EQ(qlx::test::StripLogPrefix(tail.at(0)), expect);
        }
    }
}

TEST_F(Rotation, BackupCountFollowsTheHost) {
    using Map = std::map<unsigned, std::string>;
    const Map shifted2 = {{1, "<big>"}, {2, "b1"}, {3, "b3"}};
    const Map shifted8 = {{1, "<big>"}, {2, "b1"}, {3, "b2"}, {4, "b3"}};
    struct Case {
        const char *sysname;  // null: uname fails
        bool tagged;
        const Map &after;
    };
    const Case cases[] = {
        {"VMkernel", true, shifted2}, {"VMkernel", false, shifted8}, {"Linux", true, shifted8},
        {"Linux", false, shifted8},   {nullptr, true, shifted8},
    };
    for (const Case &c : cases) {
        for (unsigned n = 1; n <= 10; ++n) qlx::test::RemoveFile(Backup(n));
        for (unsigned n = 1; n <= 3; ++n) qlx::test::WriteFile(Backup(n), "b" + std::to_string(n));
        qlx::test::FakeUname(c.sysname ? c.sysname : "VMkernel");
        qlx::test::FailUname(c.sysname == nullptr);
        GrowTo(kLimit + 1);
        if (c.tagged) {
            DebugPrint2(0, 0, "rotating");
        } else {
            DebugPrint("rotating");
        }
        EXPECT_EQ(Backups(log_.path()), c.after) << (c.sysname ? c.sysname : "no uname") << " " << c.tagged;
    }
}

// After DebugPath changed under the open log (a DebugInit to another
// directory), the rotation shifts the backups of the new path and starts
// that file empty; the file the log had open is left as it is.
TEST_F(Rotation, AfterThePathChangedTheNewPathIsShifted) {
    qlx::test::TempDir other;
    const std::string moved_to = other.file("pelmora.log");
    qlx::test::WriteFile(moved_to, "old lines\n");
    qlx::test::WriteFile(moved_to + ".1", "older lines\n");
    const std::string first = log_.path();
    DebugPath = moved_to;
    GrowTo(kLimit + 1);
    DebugPrint2(0, 0, "first of the new file");
    EXPECT_EQ(qlx::test::ReadFile(moved_to + ".1"), "old lines\n");
    EXPECT_EQ(qlx::test::ReadFile(moved_to + ".2"), "older lines\n");
    std::vector<std::string> lines;
    for (const std::string &l : qlx::test::SplitLines(qlx::test::ReadFile(moved_to)))
        lines.push_back(qlx::test::StripLogPrefix(l));
    EXPECT_EQ(lines, std::vector<std::string>{"QUEUE: first of the new file"});
    EXPECT_EQ(SizeOf(first), kLimit + 1);
    EXPECT_EQ(SizeOf(first + ".1"), -1);
    DebugPath = first;
}

// A log pointed at something that is not a regular file (a pipe that a
// collector reads, a device such as /dev/null) grows no file: past 100 MiB
// of lines it is still written, never shifted (a shift would move the pipe
// or the device itself aside, and put a plain file in its place).
TEST_F(Rotation, ALogThatIsNotARegularFileIsNeverShifted) {
    qlx::test::TempDir dir;
    const std::string fifo = dir.file("collector");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    long long read_bytes = 0;
    std::thread collector([&] {
        const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        std::vector<char> chunk(1 << 20);
        for (ssize_t n; (n = read(fd, chunk.data(), chunk.size())) > 0;) read_bytes += n;
        close(fd);
    });
    const std::string first = log_.path();
    DebugToggle();  // off
    DebugPath = fifo;
    DebugToggle();  // on, into the pipe
    ASSERT_EQ(GetDebugState(), 1);
    const std::string mib(1 << 20, 'x');
    constexpr int kLines = 102;
    for (int i = 0; i < kLines; ++i) DebugPrint2(0, 0, "%s", mib.c_str());
    DebugToggle();  // off: the collector reads to the end
    collector.join();
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
    EXPECT_EQ(SizeOf(fifo + ".1"), -1) << "the pipe was shifted";
    EXPECT_EQ(SizeOf(fifo + ".lock"), -1);
    EXPECT_GT(read_bytes, static_cast<long long>(kLines) << 20);
    DebugPath = first;
    DebugToggle();
}

TEST_F(Rotation, FailedReopenSwitchesTheLogOff) {
    const std::string real_path = log_.path();
    DebugPath = real_path + ".d/missing/x.log";
    GrowTo(kLimit + 1);
    DebugPrint2(0, 0, "dropped");
    EXPECT_EQ(GetDebugState(), 0);
    EXPECT_EQ(SizeOf(real_path), kLimit + 1);
    DebugPrint2(0, 0, "still off");
    DebugPath = real_path;
    DebugToggle();
    DebugPrint2(0, 0, "on again");
    EXPECT_EQ(log_.Messages(), std::vector<std::string>{"QUEUE: on again"});
}

TEST_F(Rotation, PositionFollowsWritesThroughTheStream) {
    // A caller that writes through DebugFile itself moves the position the
    // rotation test looks at.
    for (bool flushed : {false, true}) {
        qlx::test::RemoveFile(Backup(1));
        GrowTo(kLimit - 2);
        std::fputs("abc", DebugFile);
        if (flushed) std::fflush(DebugFile);
        DebugPrint2(0, 0, "rotates");
        EXPECT_EQ(SizeOf(Backup(1)), kLimit + 1) << flushed;
        EXPECT_EQ(log_.Messages(), std::vector<std::string>{"QUEUE: rotates"}) << flushed;
    }
}

TEST_F(Rotation, ALogWhoseBackupsCannotBeNamedIsKept) {
    // Backup names hold at most 1023 bytes: from a path of 1022 bytes on,
    // "<path>.1" ... "<path>.8" would all be cut to the same name, so the
    // log cannot be shifted. It must then be written on, not emptied.
    struct Case {
        size_t length;
        bool rotated;
    };
    const std::string real_path = log_.path();
    for (const Case &c : {Case{1021, true}, Case{1022, false}, Case{1023, false}}) {
        SCOPED_TRACE(c.length);
        const std::string path =
            qlx::test::PathOfLength(real_path + ".d" + std::to_string(c.length), c.length);
        ASSERT_EQ(path.size(), c.length);
        DebugToggle();
        DebugPath = path;
        DebugToggle();
        ASSERT_EQ(GetDebugState(), 1);
        DebugPrint2(0, 0, "before");
        GrowTo(kLimit + 1);
        DebugPrint2(0, 0, "rotating");
        DebugPrint2(0, 0, "after");
        ASSERT_EQ(GetDebugState(), 1);
        ASSERT_EQ(fflush(DebugFile), 0);
        if (c.rotated) {
            EXPECT_EQ(SizeOf(path + ".1"), kLimit + 1);
            const auto lines = qlx::test::SplitLines(qlx::test::ReadFile(path));
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(qlx::test::StripLogPrefix(lines[0]), "QUEUE: rotating");
        } else {
            EXPECT_GT(SizeOf(path), kLimit + 1) << "the log was emptied";
            const auto tail = qlx::test::SplitLines(ReadFrom(path, kLimit + 1));
            ASSERT_EQ(tail.size(), 2u);
            EXPECT_EQ(qlx::test::StripLogPrefix(tail[0]), "QUEUE: rotating");
            EXPECT_EQ(qlx::test::StripLogPrefix(tail[1]), "QUEUE: after");
            std::ifstream in(path, std::ios::binary);
            std::string first;
            std::getline(in, first);
            EXPECT_EQ(qlx::test::StripLogPrefix(first), "QUEUE: before");
        }
    }
    DebugToggle();
    DebugPath = real_path;
    DebugToggle();
}

TEST_F(Rotation, AFileMovedAwayIsFollowedWithinMilliseconds) {
    // Another process's rotation, a PushLog or an operator moves the open
    // log away: its lines go into the moved file for a few milliseconds at
    // most (nothing is lost), then into a new file at the path, never
    // shifted a second time. Lines are printed until the log has followed,
    // 10 s at most, and a pause between two of them lets the check come due.
    DebugPrint2(0, 0, "first");
    ASSERT_EQ(PushLog(log_.path().c_str(), 8), 0);
    const auto give_up = std::chrono::steady_clock::now() + qlx::test::kHangLimit;
    int lines = 0;
    while (!qlx::test::FileExists(log_.path()) && std::chrono::steady_clock::now() < give_up) {
        DebugPrint2(0, 0, "n%d", lines++);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(qlx::test::FileExists(log_.path())) << "the moved file was not followed";
    DebugPrint2(0, 0, "n%d", lines++);
    ASSERT_EQ(GetDebugState(), 1);
    std::vector<std::string> moved;
    for (const auto &line : qlx::test::SplitLines(qlx::test::ReadFile(Backup(1))))
        moved.push_back(qlx::test::StripLogPrefix(line));
    const auto current = log_.Messages();
    ASSERT_FALSE(moved.empty());
    ASSERT_FALSE(current.empty());
    // "first" and n0 .. n(k-1) in the moved file, nk .. the last in the new.
    std::vector<std::string> expected_moved = {"QUEUE: first"}, expected_current;
    for (int n = 0; n < lines; ++n) {
        (n < static_cast<int>(moved.size()) - 1 ? expected_moved : expected_current)
            .push_back("QUEUE: n" + std::to_string(n));
    }
    EXPECT_EQ(moved, expected_moved);
    EXPECT_EQ(current, expected_current) << "the lines continue where the moved file ends";
    EXPECT_EQ(SizeOf(Backup(2)), -1);
}

// The quiet case: a process that prints seldom notices within a few
// milliseconds that its file was moved or removed, whoever did it, and its
// next line goes into the file at the path.
TEST_F(Rotation, AFileMovedOrRemovedIsFollowedWithinMilliseconds) {
    struct Case {
        const char *name;
        std::function<void(const std::string &)> move;
    };
    const Case cases[] = {
        {"PushLog", [](const std::string &path) { ASSERT_EQ(PushLog(path.c_str(), 8), 0); }},
        {"rename",
         [](const std::string &path) { ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0); }},
        {"rm", [](const std::string &path) { ASSERT_EQ(std::remove(path.c_str()), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qlx::test::RemoveFile(Backup(1));
        DebugPrint2(0, 0, "before");
        c.move(log_.path());
        qlx::test::LetTheLogSeeThePosition();
        DebugPrint2(0, 0, "after");
        EXPECT_EQ(log_.Messages(), std::vector<std::string>{"QUEUE: after"});
        EXPECT_EQ(SizeOf(Backup(2)), -1);
        DebugToggle();  // a fresh file for the next case
        qlx::test::RemoveFile(log_.path());
        DebugToggle();
    }
}

// The oldest backup is set aside under the log mutex and removed after it
// (its removal is slow for a big file): afterwards nothing is left of it,
// and one left behind by a process that died in between goes at the next
// rotation or DebugInit.
TEST_F(Rotation, TheOldestBackupLeavesNothingBehind) {
    const std::string discard = log_.path() + ".discard";
    for (unsigned n = 1; n <= 8; ++n) qlx::test::WriteFile(Backup(n), "b" + std::to_string(n));
    qlx::test::WriteFile(discard, "left by a process that died");
    GrowTo(kLimit + 1);
    DebugPrint2(0, 0, "rotating");
    EXPECT_EQ(qlx::test::ReadFile(Backup(8)), "b7");
    EXPECT_EQ(SizeOf(Backup(1)), kLimit + 1);
    EXPECT_FALSE(qlx::test::FileExists(discard));

    qlx::test::WriteFile(discard, "left by a process that died");
    qlx::test::IniSandbox ini;
    ini.WriteService(qlx::test::IniText("general", "DebugLevels", "3,3,3,3,3,3,3,3,3,3,3,3,3"));
    const std::string path = log_.path();
    DebugInit(path.substr(0, path.rfind('/')).c_str());
    EXPECT_FALSE(qlx::test::FileExists(discard));
    DebugPath = path;
}

// A big oldest backup is cut down by the prints after the rotation, a MiB
// each, and removed when less is left; DebugExit removes what remains.
TEST_F(Rotation, ABigOldestBackupIsRemovedByThePrintsThatFollow) {
    const std::string discard = log_.path() + ".discard";
    for (bool exit_early : {false, true}) {
        SCOPED_TRACE(exit_early ? "DebugExit before the end" : "prints to the end");
        for (unsigned n = 1; n <= 7; ++n) qlx::test::WriteFile(Backup(n), "b" + std::to_string(n));
        qlx::test::WriteFile(Backup(8), std::string(3 << 20, 'o'));
        GrowTo(kLimit + 1);
        DebugPrint2(0, 0, "rotating");
        EXPECT_EQ(qlx::test::ReadFile(Backup(8)), "b7");
        EXPECT_TRUE(qlx::test::FileExists(discard)) << "removed at once, under the print that rotated";
        if (exit_early) {
            DebugExit();
            EXPECT_FALSE(qlx::test::FileExists(discard));
            mutex = SMMutexCreate(0);
            DebugToggle();  // on again, as the fixture left it
            continue;
        }
        for (int i = 0; i < 4; ++i) DebugPrint2(0, 0, "after %d", i);
        EXPECT_FALSE(qlx::test::FileExists(discard));
    }
}

// The program's remove() takes the place of the C library's for the
// library's calls too (a test program exports its symbols): once armed, it
// raises SIGUSR1 on the calling thread before the file goes.
std::atomic<bool> g_signal_in_remove{false};

void PrintFromAHandler(int) {
    DebugPrint2(0, 0, "from a handler");
}

// DebugExit removes the set-aside backup at once, holding the discard's
// lock. A handler that prints on its thread meanwhile, with a print that
// would rotate and set the next oldest backup aside under that lock, has
// its line dropped as on any thread inside the log, instead of waiting for
// its own thread's hold for good.
TEST_F(Rotation, AHandlerThatPrintsWhileDebugExitRemovesTheBackupNeverWaits) {
    const std::string discard = log_.path() + ".discard";
    for (unsigned n = 1; n <= 7; ++n) qlx::test::WriteFile(Backup(n), "b" + std::to_string(n));
    qlx::test::WriteFile(Backup(8), std::string(3 << 20, 'o'));
    GrowTo(kLimit + 1);
    DebugPrint2(0, 0, "rotating");
    ASSERT_TRUE(qlx::test::FileExists(discard));
    GrowTo(kLimit + 1);  // the handler's print would rotate again
    const qlx::test::ChildEnd end = qlx::test::RunInChild([&] {
        if (signal(SIGUSR1, PrintFromAHandler) == SIG_ERR) return 2;
        g_signal_in_remove = true;
        if (DebugExit() != 0) return 3;
        return qlx::test::FileExists(discard) ? 4 : 0;
    });
    EXPECT_TRUE(end.ok()) << end.Describe();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int remove(const char *path) noexcept {
    static const auto real = reinterpret_cast<int (*)(const char *)>(dlsym(RTLD_NEXT, "remove"));
    if (g_signal_in_remove.exchange(false)) raise(SIGUSR1);
    return real(path);
}
