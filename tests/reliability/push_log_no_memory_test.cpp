// PushLog2 without heap memory: the backup names cannot be built, so the
// call gives 272 and moves no file, however many backups are asked for. The
// test executable replaces the global operator new, so that the library's
// strings see the failures too.
#include <gtest/gtest.h>

#include <string>

#include "common/failing_new.h"
#include "common/fault_injection.h"
#include "common/test_files.h"
#include "qlx_log.h"
#include "qlx_string.h"

namespace qlx::test {
namespace {

TEST(PushLogNoMemory, GivesNoMemoryAndMovesNoFile) {
    FaultScope faults;
    TempDir dir;
    const std::string base = dir.file("a-log-name-longer-than-a-short-string.log");
    sm_string name = sm_create();
    sm_strcat(name, base.c_str());
    // Up to 1001 names: far more than the string type's reserve.
    for (uint32_t count : {1u, 8u, 1000u}) {
        SCOPED_TRACE("count " + std::to_string(count));
        WriteFile(base, "current");
        WriteFile(base + ".1", "older");
        int32_t rc;
        {
            NoMemory no_memory;
            rc = PushLog2(name, count);
        }
        EXPECT_EQ(QLX_NO_MEMORY, rc);
        EXPECT_EQ("current", ReadFile(base));
        EXPECT_EQ("older", ReadFile(base + ".1"));
        EXPECT_FALSE(FileExists(base + ".2"));
    }
    // With memory again, the same call shifts.
    EXPECT_EQ(0, PushLog2(name, 8));
    EXPECT_EQ("current", ReadFile(base + ".1"));
    EXPECT_EQ("older", ReadFile(base + ".2"));
    sm_destroy(name);
}

}  // namespace
}  // namespace qlx::test
