// Private values: which INI file a section lives in, and the support
// library's results passed back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

#include "common/config_files.h"
#include "common/test_files.h"
#include "qlx_config.h"
#include "varnex.h"

namespace qlx::test {
namespace {

struct SectionCase {
    const char *section;
    const char *file;  // "service" or "events": the value each file holds
};

void PrintTo(const SectionCase &c, std::ostream *os) {
    *os << c.section;
}

class SectionFile : public ::testing::TestWithParam<SectionCase> {
protected:
    IniSandbox ini_;
};

TEST_P(SectionFile, IsChosenByPrefix) {
    const std::string section = GetParam().section;
    ini_.WriteService(IniText(section, "k", "service"));
    ini_.WriteEvents(IniText(section, "k", "events"));
    for (auto get : {SSGetPrivateIniValue2, SSGetPrivateIniValue}) {
        char value[16] = {0};
        uint32_t size = sizeof value;
        ASSERT_EQ(0, get(section.c_str(), "k", value, &size));
        EXPECT_STREQ(GetParam().file, value);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SectionFile,
                         ::testing::Values(SectionCase{"ravune", "events"}, SectionCase{"ravuneX", "events"},
                                           SectionCase{"Ravune", "service"}, SectionCase{"ravun", "service"},
                                           SectionCase{"general", "service"}),
                         [](const ::testing::TestParamInfo<SectionCase> &info) {
                             return std::string(info.param.section);
                         });

TEST(PrivateIni, WritesAlwaysGoToTheServiceFile) {
    IniSandbox ini;
    EXPECT_EQ(0, SSSetPrivateIniValue2("ravuneW", "k", "written"));
    EXPECT_EQ(0, SSSetPrivateIniValue("general", "k", "also"));
    EXPECT_FALSE(FileExists(ini.EventsIni()));
    const std::string text = ReadFile(ini.ServiceIni());
    EXPECT_NE(std::string::npos, text.find("written"));
    EXPECT_NE(std::string::npos, text.find("also"));

    // A read of that section looks in the events file, which lacks it.
    char value[16] = {0};
    uint32_t size = sizeof value;
    EXPECT_EQ(SM_STATUS_NOT_FOUND, SSGetPrivateIniValue2("ravuneW", "k", value, &size));
    size = sizeof value;
    ASSERT_EQ(0, SSGetPrivateIniValue2("general", "k", value, &size));
    EXPECT_STREQ("also", value);
}

TEST(PrivateIni, SupportLibraryResultsArePassedBack) {
    IniSandbox ini;
    ini.WriteService(IniText("general", "k", "0123456789"));
    char value[8] = "keep";
    uint32_t size = sizeof value;
    EXPECT_EQ(SM_STATUS_DATA_OVERRUN, SSGetPrivateIniValue2("general", "k", value, &size));
    EXPECT_EQ(11u, size);
    EXPECT_STREQ("keep", value);
    size = sizeof value;
    EXPECT_EQ(SM_STATUS_NOT_FOUND, SSGetPrivateIniValue2("general", "missing", value, &size));
    EXPECT_EQ(SM_STATUS_NOT_FOUND, SSGetPrivateIniValue2("nosection", "k", value, &size));
}

TEST(PrivateIni, NullArgumentsAreRefused) {
    IniSandbox ini;
    char value[8];
    uint32_t size = sizeof value;
    EXPECT_EQ(-1, SSGetPrivateIniValue2(nullptr, "k", value, &size));
    EXPECT_EQ(-1, SSGetPrivateIniValue2("general", nullptr, value, &size));
    EXPECT_EQ(-1, SSGetPrivateIniValue2("general", "k", value, nullptr));
    EXPECT_EQ(-1, SSSetPrivateIniValue2(nullptr, "k", "v"));
    EXPECT_EQ(-1, SSSetPrivateIniValue2("general", nullptr, "v"));
    EXPECT_EQ(-1, SSSetPrivateIniValue2("general", "k", nullptr));
    EXPECT_FALSE(FileExists(ini.ServiceIni()));
}

// The directory is used as the registration file gives it; a trailing slash
// only doubles the separator.
TEST(PrivateIni, DirectoryWithTrailingSlash) {
    IniSandbox ini;
    WriteFile(RegistrationFile(), "kellmark.storage.inifilepath=" + ini.dir() + "/\n");
    ini.WriteService(IniText("general", "k", "found"));
    char value[16] = {0};
    uint32_t size = sizeof value;
    ASSERT_EQ(0, SSGetPrivateIniValue2("general", "k", value, &size));
    EXPECT_STREQ("found", value);
}

// Without an entry the install directory holds the INI files.
TEST(PrivateIni, InstallDirectoryStandsInForTheIniDirectory) {
    ResetRoot();
    WriteFile(RegistrationFile(), "unrelated=1\n");
    std::filesystem::create_directories(DefaultInstallDir());
    ASSERT_EQ(0, SSSetPrivateIniValue2("general", "k", "v"));
    EXPECT_TRUE(FileExists(DefaultInstallDir() + "stsvc.ini"));
}

}  // namespace
}  // namespace qlx::test
