// The load list of vendor interface libraries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/config_files.h"
#include "common/fault_injection.h"
#include "qlx_config.h"
#include "varnex.h"

namespace qlx::test {
namespace {

// Takes the list apart and frees it the way a caller does.
std::vector<std::string> Collect(char **list, uint32_t count) {
    std::vector<std::string> entries;
    for (uint32_t i = 0; i < count; ++i) {
        entries.emplace_back(list[i]);
        SMFreeMem(list[i]);
    }
    SMFreeMem(list);
    return entries;
}

std::vector<std::string> LoadList() {
    char **list = nullptr;
    uint32_t count = 99;
    EXPECT_EQ(0, GetVILLoadList(&list, &count));
    EXPECT_NE(nullptr, list);
    return list ? Collect(list, count) : std::vector<std::string>{};
}

class LoadListTest : public ::testing::Test {
protected:
    IniSandbox ini_;
};

TEST_F(LoadListTest, EntriesFollowTheKeyNumbersWithoutGaps) {
    ini_.WriteService("[loadvils]\nvil5=second\nvil2=first\nvil9=beyond\n");
    EXPECT_EQ((std::vector<std::string>{"libfirst", "libsecond"}), LoadList());
}

TEST_F(LoadListTest, AllNineKeys) {
    std::string text = "[loadvils]\n";
    std::vector<std::string> expected;
    for (int n = 0; n < 9; ++n) {
        text += "vil" + std::to_string(n) + "=v" + std::to_string(n) + ".so\n";
        expected.push_back("libv" + std::to_string(n) + ".so");
    }
    ini_.WriteService(text);
    EXPECT_EQ(expected, LoadList());
}

// Each entry holds 33 bytes: "lib", at most 29 bytes of value and its zero.
TEST_F(LoadListTest, ValuesThatDoNotFitAreSkipped) {
    const std::string fits(29, 'a'), too_long(30, 'b');
    ini_.WriteService("[loadvils]\nvil0=" + too_long + "\nvil1=" + fits + "\nvil2=\n");
    EXPECT_EQ((std::vector<std::string>{"lib" + fits, "lib"}), LoadList());
}

TEST_F(LoadListTest, NoSectionGivesAnEmptyList) {
    ini_.WriteService(IniText("general", "vil0", "x"));
    EXPECT_TRUE(LoadList().empty());
}

TEST_F(LoadListTest, NullOutParametersAreRefused) {
    char **list = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(-1, GetVILLoadList(nullptr, &count));
    EXPECT_EQ(-1, GetVILLoadList(&list, nullptr));
}

// Every allocation made on the way fails once in turn: 272, nothing leaked
// (the sanitizer build checks), out-parameters untouched.
TEST_F(LoadListTest, OutOfMemoryAtEachAllocation) {
    ini_.WriteService("[loadvils]\nvil1=a\nvil4=b\nvil8=c\n");
    for (long nth = 1;; ++nth) {
        FaultScope faults;
        ArmFault(Site::Alloc, nth);
        char **list = reinterpret_cast<char **>(0x1);
        uint32_t count = 77;
        int32_t rc = GetVILLoadList(&list, &count);
        if (!Fired(Site::Alloc)) {
            ASSERT_EQ(0, rc);
            EXPECT_EQ((std::vector<std::string>{"liba", "libb", "libc"}), Collect(list, count));
            EXPECT_EQ(11, nth);  // ten allocations: the array and nine entries
            break;
        }
        EXPECT_EQ(272, rc) << "allocation " << nth;
        EXPECT_EQ(reinterpret_cast<char **>(0x1), list);
        EXPECT_EQ(77u, count);
    }
}

}  // namespace
}  // namespace qlx::test
