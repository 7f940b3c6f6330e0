// The INI directory named in the registration file.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "common/config_files.h"
#include "common/fault_injection.h"
#include "common/test_files.h"
#include "qlx_config.h"

namespace qlx::test {
namespace {

constexpr char kKey[] = "kellmark.storage.inifilepath";

struct TokenCase {
    const char *name;
    std::string file;
    std::string expected;  // empty: the install directory
};

void PrintTo(const TokenCase &c, std::ostream *os) {
    *os << c.name;
}

std::string Key(const std::string &value) {
    return std::string(kKey) + "=" + value;
}

class RegistrationTokens : public ::testing::TestWithParam<TokenCase> {
protected:
    void SetUp() override { ResetRoot(); }
};

TEST_P(RegistrationTokens, GiveTheIniDirectory) {
    const TokenCase &c = GetParam();
    WriteFile(RegistrationFile(), c.file);
    std::string dir;
    ASSERT_EQ(0, GetIniFilePath(&dir));
    EXPECT_EQ(c.expected.empty() ? DefaultInstallDir() : c.expected, dir);
}

const std::string kLong(700, 'd');

INSTANTIATE_TEST_SUITE_P(
    Table, RegistrationTokens,
    ::testing::Values(TokenCase{"ExactKey", Key("/srv/ini") + "\n", "/srv/ini"},
                      TokenCase{"AmongOtherTokens", "a=1 junk\n\t" + Key("/srv/ini") + " b=2\n", "/srv/ini"},
                      TokenCase{"BlanksAroundEquals", std::string(kKey) + " = /srv/ini\n", ""},
                      TokenCase{"BlankBeforeEquals", std::string(kKey) + " =/srv/ini\n", ""},
                      TokenCase{"OtherCase", "Kellmark.Storage.IniFilePath=/srv/ini\n", ""},
                      TokenCase{"LongerKey", std::string(kKey) + "x=/srv/ini\nx" + Key("/srv/b") + "\n", ""},
                      TokenCase{"CrLfLineEnds", "a=1\r\n" + Key("/srv/ini") + "\r\nb=2\r\n", "/srv/ini"},
                      TokenCase{"LastLineWithoutNewline", "a=1\n" + Key("/srv/ini"), "/srv/ini"},
                      TokenCase{"EmptyValue", Key("") + "\n", ""},
                      TokenCase{"EmptyValueThenAnother", Key("") + "\n" + Key("/srv/b") + "\n", ""},
                      TokenCase{"EmptyFile", "", ""}, TokenCase{"OnlyBlanks", " \n\t\r\n", ""},
                      TokenCase{"EqualsInsideValue", Key("/srv/a=b=c") + "\n", "/srv/a=b=c"},
                      TokenCase{"FirstMatchWins", Key("/first") + "\n" + Key("/second") + "\n", "/first"},
                      TokenCase{"LongTokenBefore", std::string(600, 'x') + "\n" + Key("/srv/ini") + "\n",
                                "/srv/ini"},
                      // The tail of a long token is not a token of its own.
                      TokenCase{"LongTokenEndingInKey",
                                std::string(511, 'x') + Key("/bad") + "\n" + Key("/good") + "\n", "/good"},
                      TokenCase{"LongTokenHoldingKey", std::string(511, 'x') + Key("/bad") + "\n", ""},
                      TokenCase{"LongValueReadWhole", Key("/" + kLong) + "\n", "/" + kLong}),
    [](const ::testing::TestParamInfo<TokenCase> &info) { return std::string(info.param.name); });

TEST(Registration, HandleKeepsItsTextWhenNoTokenMatches) {
    ResetRoot();
    WriteFile(RegistrationFile(), "a=1\n");
    std::string dir = "/kept";
    ASSERT_EQ(0, GetIniFilePath(&dir));
    EXPECT_EQ("/kept", dir);
}

TEST(Registration, IsReadAgainAtEveryCall) {
    ResetRoot();
    WriteFile(RegistrationFile(), Key("/one") + "\n");
    std::string first, second;
    ASSERT_EQ(0, GetIniFilePath(&first));
    WriteFile(RegistrationFile(), Key("/two") + "\n");
    ASSERT_EQ(0, GetIniFilePath(&second));
    EXPECT_EQ("/one", first);
    EXPECT_EQ("/two", second);
}

TEST(Registration, NullHandleIsRefused) {
    EXPECT_EQ(-1, GetIniFilePath(nullptr));
}

// Without a registration file every lookup reports it through the fatal
// print and fails before the support library is called.
TEST(Registration, MissingFileIsReportedAndNothingIsRead) {
    FaultScope faults;
    ResetRoot();
    const std::string fallback = ReadyFatalFallback();
    const std::string line = "FATAL ERROR in QUEUE: GetIniFilePath:Cannot find " + RegistrationFile() + "!\n";

    std::string dir = "/untouched";
    EXPECT_EQ(-1, GetIniFilePath(&dir));
    EXPECT_EQ("/untouched", dir);
    EXPECT_EQ(line, ReadFile(fallback));

    RemoveFile(fallback);
    char value[8] = "keep";
    uint32_t size = sizeof value;
    EXPECT_EQ(-1, SSGetPrivateIniValue2("general", "DebugLevels", value, &size));
    EXPECT_EQ(-1, SSGetPrivateIniValue("general", "DebugLevels", value, &size));
    EXPECT_STREQ("keep", value);
    EXPECT_EQ(sizeof value, size);
    EXPECT_EQ(line, ReadFile(fallback));

    EXPECT_EQ(-1, SSSetPrivateIniValue2("general", "DebugLevels", "1"));
    EXPECT_EQ(-1, SSSetPrivateIniValue("general", "DebugLevels", "1"));
    EXPECT_EQ(0, Calls(Site::IniRead));
    EXPECT_EQ(0, Calls(Site::IniWrite));
}

}  // namespace
}  // namespace qlx::test
