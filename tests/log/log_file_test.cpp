// The log file as the file system sees it: the mode a new log file is made
// with, and a symbolic link planted at the log's path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/log_fixture.h"
#include "common/test_files.h"
#include "qlx_log.h"

namespace qlx::test {
namespace {

mode_t ModeOf(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Switches the log on over `path` (with the capture's mutex and levels) and
// gives GetDebugState; the log is off and back on the capture's file after.
class LogOver {
public:
    explicit LogOver(const LogCapture &capture) : capture_(capture) { DebugToggle(); }
    ~LogOver() {
        if (GetDebugState() == 1) DebugToggle();
        DebugPath = capture_.path();
        DebugToggle();
    }
    LogOver(const LogOver &) = delete;
    LogOver &operator=(const LogOver &) = delete;
    int32_t SwitchOn(const std::string &path) {
        DebugPath = path;
        DebugToggle();
        return GetDebugState();
    }

private:
    const LogCapture &capture_;
};

TEST(LogFile, ANewLogIsNeverWritableByOtherUsers) {
    // The mode "w" gives 0666 less the umask; the log is made 0664 less the
    // umask: the process's group may share it, nobody else may write it,
    // whatever the umask.
    for (mode_t mask : {mode_t{0}, mode_t{002}, mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        LogCapture capture;
        LogOver over(capture);
        TempDir dir;
        const std::string path = dir.file("pelmora.log");
        const mode_t old = umask(mask);
        const int32_t state = over.SwitchOn(path);
        umask(old);
        ASSERT_EQ(1, state);
        EXPECT_EQ(0664 & ~mask, ModeOf(path));
    }
}

struct LinkCase {
    const char *name;
    mode_t directory_mode;
    bool followed;
    uid_t owner = 0;  // another user who owns the directory; 0: this user
};

// A link at the log's path to a file of this user. In a directory that only
// this user may change the link is followed, as the mode "w" follows it (the
// file it names is emptied and written); where another user or a group may
// create entries, the link is refused, the log stays off and the file it
// names is untouched.
class LinkAtTheLogPath : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkAtTheLogPath, IsFollowedOnlyWhereNoOtherUserMayPlantIt) {
    const LinkCase &c = GetParam();
    LogCapture capture;
    LogOver over(capture);
    TempDir dir, elsewhere;
    const std::string victim = elsewhere.file("precious");
    WriteFile(victim, "keep me\n");
    const std::string path = dir.file("pelmora.log");
    ASSERT_EQ(0, symlink(victim.c_str(), path.c_str()));
    ASSERT_EQ(0, chmod(dir.path().c_str(), c.directory_mode));
    if (c.owner != 0) {
        if (geteuid() != 0) GTEST_SKIP() << "only root gives a directory to another user";
        ASSERT_EQ(0, lchown(dir.path().c_str(), c.owner, static_cast<gid_t>(-1)));
    }
    const int32_t state = over.SwitchOn(path);
    if (state == 1) DebugPrint2(0, 0, "a line");
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0700));
    if (c.owner != 0) {
        ASSERT_EQ(0, lchown(dir.path().c_str(), geteuid(), static_cast<gid_t>(-1)));
    }
    if (c.followed) {
        EXPECT_EQ(1, state);
        const auto lines = SplitLines(ReadFile(victim));
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ("QUEUE: a line", StripLogPrefix(lines[0]));
    } else {
        EXPECT_EQ(0, state);
        EXPECT_EQ("keep me\n", ReadFile(victim));
    }
}

INSTANTIATE_TEST_SUITE_P(
    DirectoryModes, LinkAtTheLogPath,
    ::testing::Values(LinkCase{"OwnDirectory", 0700, true}, LinkCase{"OwnDirectoryOthersRead", 0755, true},
                      LinkCase{"GroupWritable", 0770, false}, LinkCase{"WorldWritable", 0777, false},
                      LinkCase{"WorldWritableSticky", 01777, false},
                      LinkCase{"OwnedByAnotherUser", 0755, false, 65534}),
    [](const ::testing::TestParamInfo<LinkCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qlx::test
