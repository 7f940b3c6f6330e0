// Rotation of the log beyond 100 MiB. The file is grown with ftruncate and
// a seek through DebugFile, so nothing near 100 MiB is ever written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/fault_injection.h"
#include "common/hang_limit.h"
#include "common/log_fixture.h"
#include "common/test_files.h"
#include "qlx_log.h"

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

}  // namespace
