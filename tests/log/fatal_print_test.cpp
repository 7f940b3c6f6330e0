// The fatal print: into the open log, or into the default log file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/log_fixture.h"
#include "common/log_globals.h"
#include "common/test_files.h"
#include "qlx_log.h"

namespace {

using qlx::test::FatalFallbackPath;
using qlx::test::ReadFile;

class FatalPrint : public ::testing::Test {
protected:
    void SetUp() override {
        qlx::test::ResetRoot();
        std::filesystem::create_directories(std::filesystem::path(FatalFallbackPath()).parent_path());
    }
    void TearDown() override { qlx::test::ResetRoot(); }
};

TEST_F(FatalPrint, LogOnWritesWithoutTimestampWhateverTheLevels) {
    qlx::test::LogCapture log;
    uint8_t zeros[QLX_MODULE_COUNT] = {};
    SetDebugMask(zeros);
    FatalErrorPrint(0, "disk %s failed", "sda");
    FatalErrorPrint(13, "with newline\n");
    FatalErrorPrint(12, "last");
    EXPECT_EQ(log.Text(),
              "FATAL ERROR in QUEUE: disk sda failed\n"
              "FATAL ERROR in UNKNOWN: with newline\n\n"
              "FATAL ERROR in VARPEN: last\n");
    EXPECT_FALSE(qlx::test::FileExists(FatalFallbackPath()));
}

TEST_F(FatalPrint, LogOffReplacesTheDefaultFileEachTime) {
    qlx::test::LogCapture log;
    DebugToggle();  // off, the mutex stays
    qlx::test::WriteFile(FatalFallbackPath(), "older text\nmore\n");
    FatalErrorPrint(0, "first %d", 1);
    EXPECT_EQ(ReadFile(FatalFallbackPath()), "FATAL ERROR in QUEUE: first 1\n");
    FatalErrorPrint(2, "second\n");
    EXPECT_EQ(ReadFile(FatalFallbackPath()), "FATAL ERROR in TEK: second\n\n");
    EXPECT_EQ(GetDebugState(), 0);
    EXPECT_EQ(log.Text(), "");
}

TEST_F(FatalPrint, WorksWithoutAMutexAfterExit) {
    qlx::test::LogGlobalsGuard globals;
    {
        qlx::test::LogCapture log;  // ends with DebugExit
    }
    ASSERT_EQ(mutex, 0u);
    FatalErrorPrint(0, "after exit");
    EXPECT_EQ(ReadFile(FatalFallbackPath()), "FATAL ERROR in QUEUE: after exit\n");
    EXPECT_EQ(GetDebugState(), 0);
}

TEST_F(FatalPrint, MissingDefaultDirectoryLosesTheLineQuietly) {
    qlx::test::ResetRoot();
    FatalErrorPrint(0, "lost");
    EXPECT_FALSE(qlx::test::FileExists(FatalFallbackPath()));
}

}  // namespace
