// Shifting a file into numbered backups.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "common/fault_injection.h"
#include "common/test_files.h"
#include "common/unprivileged.h"
#include "qlx_log.h"

namespace {

using qlx::test::FileExists;
using qlx::test::PathOfLength;
using qlx::test::ReadFile;
using qlx::test::WriteFile;

// Backup n of `base`; 0 is the file itself.
std::string Name(const std::string &base, unsigned n) {
    return n == 0 ? base : base + "." + std::to_string(n);
}

// Contents by backup number of every file 0..20 that exists.
std::map<unsigned, std::string> Files(const std::string &base) {
    std::map<unsigned, std::string> out;
    // Numbers run well past the largest count that moves files here, so a file pushed too far
    // still shows up. A missing number gets no entry, which lets a comparison tell a gap from an
    // empty file.
    for (unsigned n = 0; n <= 20; ++n) {
        if (FileExists(Name(base, n))) out[n] = ReadFile(Name(base, n));
    }
    return out;
}

// Each test gets its own empty temporary directory. Because a file's content records the number it
// was created under, the map from Files() shows where each one went: {2, "f1"} means backup 1
// moved to 2.
class PushLogTest : public ::testing::Test {
protected:
    std::string base() const { return dir_.file("app.log"); }
    // Creates the numbered files, each holding "f<n>".
    void Make(std::initializer_list<unsigned> numbers) const {
        for (unsigned n : numbers) WriteFile(Name(base(), n), "f" + std::to_string(n));
    }

    qlx::test::FaultScope faults_;
    qlx::test::TempDir dir_;
};

TEST_F(PushLogTest, ShiftsExistingFilesAndKeepsGaps) {
    using Map = std::map<unsigned, std::string>;
    struct Case {
        std::initializer_list<unsigned> existing;
        uint32_t count;
        Map after;
    };
    // Files move up by one only within the count, and what lies beyond it stays. With {0, 1, 2, 3}
    // and count 2, f1 replaces f2, f0 becomes backup 1 and f3 is untouched. With {0, 8, 9} and
    // count 8 there is no backup 7 to move onto 8, so f8 survives. A missing base file does not
    // stop the backups from shifting, and count 0 moves nothing.
    const Case cases[] = {
        {{0}, 8, {{1, "f0"}}},
        {{0, 3}, 8, {{1, "f0"}, {4, "f3"}}},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8},
         8,
         {{1, "f0"}, {2, "f1"}, {3, "f2"}, {4, "f3"}, {5, "f4"}, {6, "f5"}, {7, "f6"}, {8, "f7"}}},
        {{0, 8, 9}, 8, {{1, "f0"}, {8, "f8"}, {9, "f9"}}},
        {{0, 1, 2, 3}, 2, {{1, "f0"}, {2, "f1"}, {3, "f3"}}},
        {{1, 2}, 8, {{2, "f1"}, {3, "f2"}}},
        {{0}, 0, {{0, "f0"}}},
        {{}, 8, {}},
    };
    for (const Case &c : cases) {
        // The cases share one directory, so leftovers of the previous case would appear in the
        // next map.
        std::filesystem::remove_all(dir_.path());
        std::filesystem::create_directories(dir_.path());
        Make(c.existing);
        EXPECT_EQ(PushLog(base().c_str(), c.count), 0);
        EXPECT_EQ(Files(base()), c.after) << "count " << c.count << ", " << c.existing.size() << " files";
    }
}

// A dangling symbolic link at a backup name is replaced like a file that
// cannot be read: nothing that held lines is lost, so the result is 0.
TEST_F(PushLogTest, ADanglingLinkAtABackupIsReplacedWithoutAFailure) {
    // At 1 the link sits where the file itself must go; at 2 it sits where backup 1 must go.
    for (unsigned at : {1u, 2u}) {
        SCOPED_TRACE("link at backup " + std::to_string(at));
        std::filesystem::remove_all(dir_.path());
        std::filesystem::create_directories(dir_.path());
        Make({0, 1});
        // symlink() fails if the name exists, so f1 has to go first when the link is at 1. At 2
        // there is nothing to remove, which is no error.
        std::filesystem::remove(Name(base(), at));
        ASSERT_EQ(symlink(dir_.file("nowhere").c_str(), Name(base(), at).c_str()), 0);
        EXPECT_EQ(PushLog(base().c_str(), 8), 0);
        // Reading the name would follow a link, so this check is what shows that a real file took
        // its place.
        EXPECT_FALSE(std::filesystem::is_symlink(Name(base(), 1)));
        EXPECT_EQ(ReadFile(Name(base(), 1)), "f0");
        EXPECT_FALSE(FileExists(base()));
    }
}

TEST_F(PushLogTest, TheHandleVariantShiftsTheSame) {
    Make({0, 1});
    std::string name = base();
    EXPECT_EQ(PushLog2(&name, 8), 0);
    EXPECT_EQ(Files(base()), (std::map<unsigned, std::string>{{1, "f0"}, {2, "f1"}}));
}

TEST_F(PushLogTest, RefusedNamesAndCountsTouchNothing) {
    Make({0, 1});
    const auto before = Files(base());
    EXPECT_EQ(PushLog("", 8), QLX_FAILURE);
    EXPECT_EQ(PushLog(nullptr, 8), QLX_FAILURE);
    std::string empty;
    EXPECT_EQ(PushLog2(&empty, 8), QLX_FAILURE);
    // 1001 is the first count refused and 1000, below, the last accepted. 0xFFFFFFFF is the
    // largest 32-bit count, where adding one would wrap to 0.
    EXPECT_EQ(PushLog(base().c_str(), 1001), QLX_FAILURE);
    EXPECT_EQ(PushLog(base().c_str(), 0xFFFFFFFF), QLX_FAILURE);
    EXPECT_EQ(Files(base()), before);
    EXPECT_EQ(PushLog(base().c_str(), 1000), 0);
    EXPECT_EQ(Files(base()), (std::map<unsigned, std::string>{{1, "f0"}, {2, "f1"}}));
}

TEST_F(PushLogTest, NoMemoryForTheNameTable) {
    Make({0});
    // The failure has to come before the first move, so f0 must still be under its own name.
    qlx::test::ArmFault(qlx::test::Site::Alloc, 1);
    EXPECT_EQ(PushLog(base().c_str(), 8), QLX_NO_MEMORY);
    EXPECT_EQ(Files(base()), (std::map<unsigned, std::string>{{0, "f0"}}));
}

TEST_F(PushLogTest, FailedRenameIsReportedAndTheNextStepRemovesItsSource) {
    // A directory that is not empty can neither be removed nor replaced by
    // a file.
    Make({0, 6, 7});
    WriteFile(Name(base(), 8) + "/inside", "x");
    // A failure result does not mean that nothing moved: 7 to 8 fails, yet 6 to 7 and 0 to 1 still
    // take place, and f7 is lost.
    EXPECT_EQ(PushLog(base().c_str(), 8), QLX_FAILURE);
    EXPECT_TRUE(std::filesystem::is_directory(Name(base(), 8)));
    // The old backup 7 failed to move and was removed when backup 6 moved in.
    EXPECT_EQ(ReadFile(Name(base(), 7)), "f6");
    EXPECT_EQ(ReadFile(Name(base(), 1)), "f0");
    EXPECT_FALSE(FileExists(base()));
}

TEST_F(PushLogTest, FailedMoveOfTheFileItselfLeavesIt) {
    Make({0});
    WriteFile(Name(base(), 1) + "/inside", "x");
    // With count 1 this is the only move, and no later step replaces its source, so f0 stays.
    EXPECT_EQ(PushLog(base().c_str(), 1), QLX_FAILURE);
    EXPECT_EQ(ReadFile(base()), "f0");
}

TEST_F(PushLogTest, UnreadableFileCountsAsAbsent) {
    Make({0, 1});
    ASSERT_EQ(chmod(Name(base(), 1).c_str(), 0), 0);
    std::string why;
    // Root can read a file whatever its mode, so mode 0 only matters when the call runs without
    // privileges.
    if (!qlx::test::RunUnprivileged([&] { EXPECT_EQ(PushLog(base().c_str(), 8), 0); }, {dir_.path()}, &why))
        GTEST_SKIP() << why;
    // Backup 1 did not move; the file replaced it.
    EXPECT_EQ(Files(base()), (std::map<unsigned, std::string>{{1, "f0"}}));
}

TEST_F(PushLogTest, BackupNamesThatWouldBeCutTouchNothing) {
    // "%s.%u" with count 8 needs two more bytes; at most 1023 fit.
    struct Case {
        size_t length;
        int32_t result;
    };
    // 1021 + 2 = 1023 bytes just fits; 1022 + 2 = 1024 is one too many.
    for (const Case &c : {Case{1021, 0}, Case{1022, QLX_FAILURE}, Case{1023, QLX_FAILURE}}) {
        const std::string path = PathOfLength(dir_.path() + "/l" + std::to_string(c.length), c.length);
        ASSERT_EQ(path.size(), c.length);
        WriteFile(path, "log");
        EXPECT_EQ(PushLog(path.c_str(), 8), c.result) << c.length;
        // Exactly one of the two names exists afterwards: the original if the call was refused,
        // backup 1 if it succeeded.
        EXPECT_EQ(FileExists(path), c.result != 0) << c.length;
        EXPECT_EQ(FileExists(path + ".1"), c.result == 0) << c.length;
    }
}

}  // namespace
