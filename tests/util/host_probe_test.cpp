// Host probes: the release files under the sandbox root and the system name
// that uname reports (interposed).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "common/fault_injection.h"
#include "common/test_files.h"
#include "qlx_string.h"

namespace {

using qlx::test::RootPath;

// Checks that each file probe answers 1 exactly while its file exists under the sandbox root, and
// that IsiEsx follows the system name or failure set for uname. Every test starts from a reset
// root and resets it again afterwards, so a release file left by one test cannot spoil another's
// expected 0. The file tests walk one table pairing a path with its probe.
class HostProbe : public ::testing::Test {
protected:
    void SetUp() override { qlx::test::ResetRoot(); }
    void TearDown() override { qlx::test::ResetRoot(); }
    qlx::test::FaultScope faults_;
};

struct FileProbe {
    const char *path;
    int32_t (*probe)();
};

const FileProbe kFileProbes[] = {
    {"/etc/vmware-release", IsCosEsx},
    {"/etc/SuSE-release", IsSuse},
};

TEST_F(HostProbe, FileProbesFollowTheFileAtEveryCall) {
    for (const FileProbe &p : kFileProbes) {
        const std::string file = RootPath(p.path);
        EXPECT_EQ(p.probe(), 0) << p.path;
        qlx::test::WriteFile(file, "");
        EXPECT_EQ(p.probe(), 1) << p.path;
        qlx::test::RemoveFile(file);
        EXPECT_EQ(p.probe(), 0) << p.path;
    }
}

TEST_F(HostProbe, FileProbesIgnoreContentsAndPermissions) {
    for (const FileProbe &p : kFileProbes) {
        const std::string file = RootPath(p.path);
        qlx::test::WriteFile(file, "VMware ESX Server 3\n");
        // With mode 0 an ordinary user cannot open the file for reading, so the 1 below must come
        // from its existence alone.
        ASSERT_EQ(chmod(file.c_str(), 0), 0);
        EXPECT_EQ(p.probe(), 1) << p.path;
    }
}

TEST_F(HostProbe, OnlyTheirOwnFileCounts) {
    qlx::test::WriteFile(RootPath("/etc/vmware-release"), "x");
    EXPECT_EQ(IsCosEsx(), 1);
    EXPECT_EQ(IsSuse(), 0);
}

TEST_F(HostProbe, IsiEsxComparesTheFirstEightBytesOfTheSystemName) {
    struct Case {
        const char *sysname;
        int32_t expected;
    };
    // "VMkernelX" differs only at the ninth byte and matches; "VMkerne" has seven bytes, and "
    // VMkernel" is shifted by one.
    const Case cases[] = {
        {"VMkernel", 1}, {"VMkernelX", 1}, {"vmkernel", 0},  {"VMkerne", 0},
        {"Linux", 0},    {"", 0},          {" VMkernel", 0},
    };
    for (const Case &c : cases) {
        qlx::test::FakeUname(c.sysname);
        EXPECT_EQ(IsiEsx(), c.expected) << '"' << c.sysname << '"';
    }
}

TEST_F(HostProbe, IsiEsxAnswersZeroWhenUnameFails) {
    qlx::test::FakeUname("VMkernel");
    qlx::test::FailUname(true);
    // The matching name is still set, so only the failure can give 0 here.
    EXPECT_EQ(IsiEsx(), 0);
    qlx::test::FailUname(false);
    EXPECT_EQ(IsiEsx(), 1);
}

}  // namespace
