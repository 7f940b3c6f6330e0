// The operator tool's log command end to end: the log and its backups as
// one stream in time order, the filters, and a follower that keeps up with
// a log the library rotates under it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/command.h"
#include "common/log_fixture.h"
#include "common/test_files.h"
#include "qlx_log.h"

namespace {

using qlx::test::ReadFile;
using qlx::test::RemoveFile;
using qlx::test::SplitLines;
using qlx::test::TempDir;
using qlx::test::WriteFile;

struct ToolRun {
    int exit_code;
    std::string out;
    std::string err;
};

// Runs the tool with `args` (no shell: a time holds a blank).
ToolRun Smconf(const TempDir &dir, const std::vector<std::string> &args) {
    const std::string out = dir.file("tool.out"), err = dir.file("tool.err");
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv{const_cast<char *>(QLX_SMCONF)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
        execv(QLX_SMCONF, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
}

// A log with backups 3 and 1 (2 is a gap), lines of two threads, a message
// that went over two lines, a fatal line without a time and a last line
// without its line end.
class SmconfLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(path_ + ".3",
                  "(T:0000AAAA)[03-07 09:05:02:000] QUEUE: one\n"
                  "(T:0000AAAA)[03-07 09:05:59:000] untagged\n"
                  "second line of it\n");
        WriteFile(path_ + ".1",
                  "(T:7F00BBBB0000)[03-07 09:06:00:000] MOR: two\n"
                  "FATAL ERROR in VARPEN: bad\n");
        WriteFile(path_, "(T:0000AAAA)[03-08 00:00:00:000] VARPEN: three");
    }

    TempDir dir_;
    std::string path_ = dir_.file("pelmora.log");
};

TEST_F(SmconfLogTest, PrintsTheBackupsAndTheFileInTimeOrderFiltered) {
    const std::string one = "(T:0000AAAA)[03-07 09:05:02:000] QUEUE: one";
    const std::string untagged = "(T:0000AAAA)[03-07 09:05:59:000] untagged";
    const std::string second = "second line of it";
    const std::string two = "(T:7F00BBBB0000)[03-07 09:06:00:000] MOR: two";
    const std::string fatal = "FATAL ERROR in VARPEN: bad";
    const std::string three = "(T:0000AAAA)[03-08 00:00:00:000] VARPEN: three";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {{}, {one, untagged, second, two, fatal, three}},
        {{"-m", "QUEUE"}, {one}},
        {{"--module=varpen", "-m", "1"}, {two, fatal, three}},
        {{"-t", "aaaa"}, {one, untagged, second, three}},
        {{"--thread", "T:7f00bbbb0000"}, {two}},
        // A fatal line has no time: it takes the time of the line before it.
        {{"--since", "03-07 09:06"}, {two, fatal, three}},
        {{"--until", "03-07 09:05"}, {one, untagged, second}},
        {{"--since", "03-07 09:05:59", "--until", "03-07"}, {untagged, second, two, fatal}},
        {{"--since", "03-09"}, {}},
        {{"-m", "VARPEN", "-t", "AAAA"}, {three}},
        // The forms getopt users write: value joined or apart, "--" before
        // the file, options behind it, 29 February.
        {{"-mQUEUE"}, {one}},
        {{"--module", "QUEUE", "--"}, {one}},
        {{"-tAAAA", "--module=VARPEN"}, {three}},
        {{"--since", "02-29"}, {one, untagged, second, two, fatal, three}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"log"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(path_);
        const ToolRun r = Smconf(dir_, args);
        std::string shown;
        for (const std::string &a : c.args) shown += a + " ";
        EXPECT_EQ(r.exit_code, 0) << shown << r.err;
        EXPECT_EQ(SplitLines(r.out), c.lines) << shown;
    }
}

TEST_F(SmconfLogTest, BadArgumentsAndAMissingLog) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    } cases[] = {
        {{"log", "--since", "3-7", path_}, 2, "bad time '3-7'"},
        {{"log", "--until", "13-01", path_}, 2, "bad time '13-01'"},
        {{"log", "-m", "NOPE", path_}, 2, "bad module 'NOPE'"},
        {{"log", "-t", "xyz", path_}, 2, "bad thread 'xyz'"},
        {{"log", "--frob", path_}, 2, "unknown log option '--frob'"},
        {{"log", path_, path_}, 2, "log takes one log file"},
        {{"log", dir_.file("none.log")}, 1, "no log at "},
        {{"log", "--since", "02-30", path_}, 2, "bad time '02-30'"},
        {{"log", "--until", "04-31", path_}, 2, "bad time '04-31'"},
        {{"log", "-m"}, 2, "option '-m' needs a value"},
        {{"log", path_, "--until"}, 2, "option '--until' needs a value"},
        {{"log", "-fx", path_}, 2, "unknown log option '-x'"},
        {{"log", "--", "-m", path_}, 2, "log takes one log file"},
        // A directory where the log should be says so instead of printing
        // nothing.
        {{"log", dir_.path()}, 1, "qlx_smconf: " + dir_.path() + " is a directory, not a log file\n"},
    };
    for (const Case &c : cases) {
        const ToolRun r = Smconf(dir_, c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

// A file of the stream that cannot be read is reported with the system's
// reason and passed over: the others are still printed, and the exit code
// says that something was missed.
TEST_F(SmconfLogTest, UnreadableFilesAreReportedAndPassedOver) {
    // Readable by whoever runs the tool (nobody, when the tests run as root).
    chmod(dir_.path().c_str(), 0755);
    ASSERT_EQ(0, mkdir((path_ + ".2").c_str(), 0755));
    chmod((path_ + ".3").c_str(), 0);
    bool ran = false;
    const qlx::test::CommandRun r =
        qlx::test::RunCommandDenied(QLX_SMCONF, "log " + qlx::test::ShellQuoted(path_), &ran);
    chmod((path_ + ".3").c_str(), 0644);
    if (!ran) GTEST_SKIP() << "no user whom mode 0000 keeps out can run the tool here";
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("qlx_smconf: cannot read " + path_ + ".3: Permission denied\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("qlx_smconf: cannot read " + path_ + ".2: Is a directory\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("no log at"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("QUEUE: one"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("MOR: two\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("VARPEN: three"), std::string::npos) << r.out;

    // The log's own name a directory: nothing to read.
    RemoveFile(path_);
    ASSERT_EQ(0, mkdir(path_.c_str(), 0755));
    const ToolRun dir = Smconf(dir_, {"log", path_});
    EXPECT_EQ(dir.exit_code, 1);
    EXPECT_EQ(dir.err, "qlx_smconf: " + path_ + " is a directory, not a log file\n");
}

// ---- Following ---------------------------------------------------------------

// The rotation the library makes when the log outgrows its limit: close,
// shift the backups, open a new empty log.
void Rotate(const std::string &path) {
    DebugToggle();
    ASSERT_EQ(0, PushLog(path.c_str(), 8));
    DebugToggle();
    ASSERT_EQ(1, GetDebugState());
}

void WriteLines(int from, int to) {
    for (int i = from; i < to; ++i) DebugPrint2(0, 3, "line %d", i);
}

// Waits until the file holds `text` (at most ten seconds).
bool AppearsIn(const std::string &file, const std::string &text) {
    for (int i = 0; i < 1000; ++i) {
        if (ReadFile(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Starts `log --follow <path>` with its standard output into `out`.
pid_t StartFollower(const std::string &path, const std::string &out) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || dup2(o, 1) < 0) _exit(127);
        execl(QLX_SMCONF, QLX_SMCONF, "log", "--follow", path.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// Stops the follower; true when it ended on its own terms.
bool StopFollower(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> Messages(const std::string &file) {
    std::vector<std::string> got;
    for (const std::string &line : SplitLines(ReadFile(file))) got.push_back(qlx::test::StripLogPrefix(line));
    return got;
}

class SmconfFollowTest : public qlx::test::LogTest {};

// Switching the log off and on empties the file in place: the follower
// starts again at its beginning instead of waiting for it to pass the old
// length.
TEST_F(SmconfFollowTest, LogEmptiedInPlaceIsReadFromItsStart) {
    TempDir out_dir;
    const std::string out = out_dir.file("follow.out");
    WriteLines(0, 10);
    const pid_t pid = StartFollower(log_.path(), out);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(AppearsIn(out, "QUEUE: line 9\n"));
    DebugToggle();
    DebugToggle();
    ASSERT_EQ(1, GetDebugState());
    DebugPrint2(0, 3, "again");
    EXPECT_TRUE(AppearsIn(out, "QUEUE: again\n"));
    EXPECT_TRUE(StopFollower(pid));
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) expected.push_back("QUEUE: line " + std::to_string(i));
    expected.emplace_back("QUEUE: again");
    EXPECT_EQ(Messages(out), expected);
}

TEST_F(SmconfFollowTest, EveryLineOnceInOrderAcrossRotations) {
    TempDir out_dir;
    const std::string out = out_dir.file("follow.out");
    const std::string path = log_.path();
    WriteLines(0, 10);
    Rotate(path);
    WriteLines(10, 20);

    const pid_t pid = StartFollower(path, out);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(AppearsIn(out, "QUEUE: line 19\n"));
    // A rotation while the follower waits.
    WriteLines(20, 30);
    Rotate(path);
    WriteLines(30, 40);
    EXPECT_TRUE(AppearsIn(out, "QUEUE: line 39\n"));
    // Three rotations at once: the follower finds its file at backup 3.
    WriteLines(40, 41);
    Rotate(path);
    WriteLines(41, 42);
    Rotate(path);
    WriteLines(42, 43);
    Rotate(path);
    WriteLines(43, 44);
    EXPECT_TRUE(AppearsIn(out, "QUEUE: line 43\n"));
    // A rotation while the follower is still reading a long stretch.
    WriteLines(44, 20044);
    Rotate(path);
    WriteLines(20044, 20100);
    DebugPrint2(0, 3, "done");
    EXPECT_TRUE(AppearsIn(out, "QUEUE: done\n"));
    EXPECT_TRUE(StopFollower(pid));

    std::vector<std::string> expected;
    for (int i = 0; i < 20100; ++i) expected.push_back("QUEUE: line " + std::to_string(i));
    expected.emplace_back("QUEUE: done");
    const std::vector<std::string> got = Messages(out);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "at line " << i;
}

}  // namespace
