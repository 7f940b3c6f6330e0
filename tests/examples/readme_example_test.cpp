// The README's C example, built from the README's own text, run as a
// process of its own against the sandbox root: it must log where it says,
// and must say so when it cannot, instead of running on without a log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "common/command.h"
#include "common/config_files.h"
#include "common/test_files.h"

namespace {

using qlx::test::FileExists;
using qlx::test::IniSandbox;
using qlx::test::ReadFile;
using qlx::test::TempDir;
using qlx::test::WriteFile;

using ExampleRun = qlx::test::CommandRun;

ExampleRun Example(const std::string &log_dir) {
    return qlx::test::RunCommand(QLX_README_EXAMPLE, qlx::test::ShellQuoted(log_dir));
}

class ReadmeExample : public ::testing::Test {
protected:
    IniSandbox sandbox_;  // a registration file naming a scratch INI directory
    TempDir scratch_;
};

// The directory does not exist yet: the example makes it, and its line is
// in the log. DebugInit also leaves the default levels in the service INI
// file beside its lock file, as the README's file table says.
TEST_F(ReadmeExample, MakesItsLogDirectoryAndLogs) {
    std::string dir = scratch_.file("mymodule");
    ExampleRun r = Example(dir);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::string log = ReadFile(dir + "//pelmora.log");
    EXPECT_NE(log.find("TEK: controller 0 ready\n"), std::string::npos) << log;
    EXPECT_NE(log.find("QueueGet: dequeued message"), std::string::npos) << log;
    EXPECT_NE(ReadFile(sandbox_.ServiceIni()).find("DebugLevels=3,3,3,3,3,3,3"), std::string::npos);
    EXPECT_TRUE(FileExists(sandbox_.ServiceIni() + ".lock"));
}

// Switching the log on starts an empty file: a second run keeps none of the
// first run's lines.
TEST_F(ReadmeExample, EachRunStartsAnEmptyLog) {
    std::string dir = scratch_.file("mymodule");
    ASSERT_EQ(Example(dir).exit_code, 0);
    WriteFile(dir + "//pelmora.log", "left over\n");
    ASSERT_EQ(Example(dir).exit_code, 0);
    std::string log = ReadFile(dir + "//pelmora.log");
    EXPECT_EQ(log.find("left over"), std::string::npos) << log;
    EXPECT_NE(log.find("TEK: controller 0 ready\n"), std::string::npos) << log;
}

// A directory that cannot be made, or a log file that cannot be opened in
// it, ends the example with a message and exit code 1.
TEST_F(ReadmeExample, SaysWhenThereIsNoLog) {
    WriteFile(scratch_.file("plain-file"), "");
    ExampleRun r = Example(scratch_.file("plain-file") + "/mymodule");
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("plain-file/mymodule"), std::string::npos) << r.out;

    // The log file's name taken by a directory: the directory exists, but
    // the file cannot be opened.
    std::string dir = scratch_.file("taken");
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir + "/pelmora.log").c_str(), 0755), 0);
    r = Example(dir);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("cannot open the log file"), std::string::npos) << r.out;
}

// The API reference's queue example: a producer thread, takes in order, a
// walk, a take by identity, and the log of it.
TEST_F(ReadmeExample, QueueExampleOfTheApiReference) {
    const std::string dir = scratch_.file("queue");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    const qlx::test::CommandRun r = qlx::test::RunCommand(QLX_QUEUE_EXAMPLE, qlx::test::ShellQuoted(dir));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "took 0\ntook 10\ntook 20\nqueued 30\nqueued 40\nremoved 40\nleft 1\n");
    const std::string log = ReadFile(dir + "//pelmora.log");
    EXPECT_NE(log.find("TEK: took 20\n"), std::string::npos) << log;
    EXPECT_NE(log.find("QueueRemove: dequeued message, total message count is now 1"), std::string::npos)
        << log;
}

}  // namespace
