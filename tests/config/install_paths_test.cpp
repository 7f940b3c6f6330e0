// The install and logging directories and the buffer protocol.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/config_files.h"
#include "common/log_fixture.h"
#include "qlx_config.h"

namespace qlx::test {
namespace {

using InstallPath = LogTest;

TEST_F(InstallPath, IsThePrefixedDefault) {
    std::string dir;
    ASSERT_EQ(0, GetInstallPath2(&dir));
    EXPECT_EQ(DefaultInstallDir(), dir);
    EXPECT_EQ(DefaultInstallDir(), installpath);
}

TEST_F(InstallPath, LaterCallsLogNothing) {
    std::string dir;
    ASSERT_EQ(0, GetInstallPath2(&dir));
    const size_t before = log_.Lines().size();
    std::string again = "old text";
    ASSERT_EQ(0, GetInstallPath2(&again));
    EXPECT_EQ(dir, again);
    EXPECT_EQ(before, log_.Lines().size());
}

TEST_F(InstallPath, SetByTheCallerIsUsedUnchanged) {
    std::string dir;
    ASSERT_EQ(0, GetInstallPath2(&dir));  // filled once, as in a running service
    const std::string filled = installpath;
    installpath = "/opt/elsewhere/";
    EXPECT_EQ(0, GetInstallPath2(&dir));
    EXPECT_EQ("/opt/elsewhere/", dir);
    char buffer[32];
    uint32_t size = sizeof buffer;
    int32_t rc = GetInstallPath(buffer, &size);
    installpath = filled;
    ASSERT_EQ(0, rc);
    EXPECT_STREQ("/opt/elsewhere/", buffer);
}

TEST_F(InstallPath, NullHandleIsRefused) {
    EXPECT_EQ(-1, GetInstallPath2(nullptr));
}

// The protocol at its boundary: exactly the needed size fits, one byte less
// does not and leaves the buffer alone.
void ExpectBufferProtocol(int32_t (*get)(char *, uint32_t *), const std::string &text) {
    const uint32_t needed = static_cast<uint32_t>(text.size() + 1);
    std::string buffer(needed + 4, '#');

    uint32_t size = needed - 1;
    EXPECT_EQ(16, get(buffer.data(), &size));
    EXPECT_EQ(needed, size);
    EXPECT_EQ(std::string(needed + 4, '#'), buffer);

    size = 0;
    EXPECT_EQ(16, get(nullptr, &size));
    EXPECT_EQ(needed, size);

    size = needed;
    EXPECT_EQ(0, get(buffer.data(), &size));
    EXPECT_EQ(needed, size);
    EXPECT_EQ(text + '\0' + "####", buffer);

    size = needed + 4;
    std::string roomy(needed + 4, '#');
    EXPECT_EQ(0, get(roomy.data(), &size));
    EXPECT_EQ(needed, size);
    EXPECT_STREQ(text.c_str(), roomy.c_str());

    EXPECT_EQ(-1, get(buffer.data(), nullptr));
}

TEST_F(InstallPath, BufferProtocol) {
    ExpectBufferProtocol(GetInstallPath, DefaultInstallDir());
}

TEST(LoggingPath, BufferProtocol) {
    ExpectBufferProtocol(GetLoggingPath, "/var/log");
    char buffer[9];
    uint32_t size = 8;
    EXPECT_EQ(16, GetLoggingPath(buffer, &size));
    EXPECT_EQ(9u, size);
}

TEST(LoggingPath, IsNeverPrefixed) {
    std::string dir = "previous";
    ASSERT_EQ(0, GetLoggingPath2(&dir));
    EXPECT_EQ("/var/log", dir);
    EXPECT_EQ(-1, GetLoggingPath2(nullptr));
}

TEST(NimbInstallPath, DoesNothing) {
    std::string handle = "x";
    EXPECT_EQ(0, GetNIMBInstallPath(nullptr));
    EXPECT_EQ(0, GetNIMBInstallPath(&handle));
    EXPECT_EQ("x", handle);
    EXPECT_TRUE(nimbinstallpath.empty());
}

}  // namespace
}  // namespace qlx::test
