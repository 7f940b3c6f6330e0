// Start-up of the log: catalogue, log path, mutex and the DebugLevels value.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>

#include "common/config_files.h"
#include "common/fault_injection.h"
#include "common/log_globals.h"
#include "common/test_files.h"
#include "qlx_config.h"
#include "qlx_log.h"
#include "varnex.h"

namespace qlx::test {
namespace {

using Levels = std::array<uint8_t, QLX_MODULE_COUNT>;

Levels AllThree() {
    Levels l;
    l.fill(3);
    return l;
}

Levels CurrentLevels() {
    Levels l{};
    if (mask) std::copy(mask->level, mask->level + QLX_MODULE_COUNT, l.begin());
    return l;
}

std::string CatalogueFile() {
    return RootPath("/etc/cim/zelvane/tarnsvc/tarnsvc-storage/props.cfg");
}

std::string DebugLevelsIni(const std::string &value) {
    return IniText("general", "DebugLevels", value);
}

// Each test starts from the log globals as at load: log off, no level
// array, no mutex, empty texts; the guard puts the saved ones back after it.
class DebugInitTest : public ::testing::Test {
protected:
    DebugInitTest() {
        DebugFile = nullptr;
        mask = nullptr;
        mutex = 0;
        propsCfg.clear();
        DebugPath.clear();
    }
    ~DebugInitTest() override {
        ReleaseState();
        propsCfg.clear();
    }
    // Drops what DebugInit made.
    void ReleaseState() {
        if (mutex != 0) DebugExit();
        SMFreeMem(mask);
        mask = nullptr;
    }

    LogGlobalsGuard globals_;
    FaultScope faults_;
    IniSandbox ini_;
};

struct PathCase {
    const char *name;
    const char *directory;
    std::string expected;
};

void PrintTo(const PathCase &c, std::ostream *os) {
    *os << c.name;
}

class LogPath : public DebugInitTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(LogPath, IsBuiltFromTheDirectory) {
    DebugInit(GetParam().directory);
    EXPECT_EQ(GetParam().expected, DebugPath);
    EXPECT_EQ(0, GetDebugState());
    EXPECT_FALSE(FileExists(DebugPath));
}

const std::string kDefaultLog = RootPath("/usr/lib/ext/zelvane/tarnsvc/var/log/kellmark/") + "/pelmora.log";

INSTANTIATE_TEST_SUITE_P(
    Table, LogPath,
    ::testing::Values(PathCase{"Plain", "/var/log/x", "/var/log/x//pelmora.log"},
                      PathCase{"TrailingSlash", "/var/log/x/", "/var/log/x//pelmora.log"},
                      PathCase{"TrailingBackslash", "d:\\logs\\", "d:\\logs\\/pelmora.log"},
                      PathCase{"Relative", "logs", "logs//pelmora.log"},
                      PathCase{"Root", "/", "//pelmora.log"}, PathCase{"Empty", "", kDefaultLog},
                      PathCase{"Null", nullptr, kDefaultLog}),
    [](const ::testing::TestParamInfo<PathCase> &info) { return std::string(info.param.name); });

TEST_F(DebugInitTest, RepeatedCallRebuildsThePath) {
    DebugInit("/a");
    DebugInit("");
    DebugInit("");
    EXPECT_EQ(kDefaultLog, DebugPath);
}

struct LevelsCase {
    const char *name;
    std::string value;
    Levels expected;
};

void PrintTo(const LevelsCase &c, std::ostream *os) {
    *os << c.name;
}

Levels With(std::initializer_list<uint8_t> front) {
    Levels l = AllThree();
    std::copy(front.begin(), front.end(), l.begin());
    return l;
}

class DebugLevels : public DebugInitTest, public ::testing::WithParamInterface<LevelsCase> {};

TEST_P(DebugLevels, SetTheLevels) {
    ini_.WriteService(DebugLevelsIni(GetParam().value));
    const std::string before = ReadFile(ini_.ServiceIni());
    DebugInit("");
    EXPECT_EQ(GetParam().expected, CurrentLevels());
    EXPECT_EQ(0, Calls(Site::IniWrite));
    EXPECT_EQ(before, ReadFile(ini_.ServiceIni()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DebugLevels,
    ::testing::Values(
        LevelsCase{"One", "5", With({5})},
        LevelsCase{"Fourteen", "1,2,3,4,5,6,7,8,9,10,11,12,13,14",
                   With({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13})},
        LevelsCase{"EmptyFieldSkipped", "4,,6", With({4, 6})}, LevelsCase{"LeadingComma", ",4", With({4})},
        LevelsCase{"TrailingCommas", "9,8,,", With({9, 8})}, LevelsCase{"LowEightBits", "300", With({44})},
        LevelsCase{"MinusOne", "-1", With({255})}, LevelsCase{"Letters", "abc,2", With({0, 2})},
        LevelsCase{"DigitsThenText", "7x,2", With({7, 2})},
        LevelsCase{"LeadingBlankInField", "1, 7", With({1, 7})}, LevelsCase{"Empty", "", AllThree()},
        LevelsCase{"DefaultText", "3,3,3,3,3,3,3", AllThree()},
        // 64 characters: more than a narrow buffer would hold.
        LevelsCase{"SixtyFourCharacters", "0000,0001,0002,0003,0004,0005,0006,0007,0008,0009,0010,0011,0012",
                   With({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})}),
    [](const ::testing::TestParamInfo<LevelsCase> &info) { return std::string(info.param.name); });

TEST_F(DebugInitTest, AbsentValueWritesTheDefault) {
    ini_.WriteService(IniText("general", "Other", "1"));
    DebugInit("");
    EXPECT_EQ(AllThree(), CurrentLevels());
    char value[32] = {0};
    uint32_t size = sizeof value;
    ASSERT_EQ(0, SSGetPrivateIniValue2("general", "DebugLevels", value, &size));
    EXPECT_STREQ("3,3,3,3,3,3,3", value);
    EXPECT_NE(std::string::npos, ReadFile(ini_.ServiceIni()).find("Other=1"));

    // Read back at the next start, without a further write.
    ResetFaults();
    DebugInit("");
    EXPECT_EQ(AllThree(), CurrentLevels());
    EXPECT_EQ(0, Calls(Site::IniWrite));
}

TEST_F(DebugInitTest, AbsentFileIsCreatedWithTheDefault) {
    DebugInit("");
    EXPECT_EQ(DebugLevelsIni("3,3,3,3,3,3,3"), ReadFile(ini_.ServiceIni()));
}

// A value the file holds but that could not be delivered is kept: the
// operator's levels are never overwritten by the default.
TEST_F(DebugInitTest, ValueTooLongIsKept) {
    std::string value;
    for (int i = 0; i < 100; ++i) value += "1,";
    value += "1";
    ini_.WriteService(DebugLevelsIni(value));
    const std::string before = ReadFile(ini_.ServiceIni());
    DebugInit("");
    EXPECT_EQ(AllThree(), CurrentLevels());
    EXPECT_EQ(0, Calls(Site::IniWrite));
    EXPECT_EQ(before, ReadFile(ini_.ServiceIni()));
}

TEST_F(DebugInitTest, FailedReadsOtherThanAbsenceWriteNothing) {
    ini_.WriteService(DebugLevelsIni("1,1"));
    for (int32_t rc : {SM_STATUS_DATA_OVERRUN, SM_STATUS_IO_ERROR, SM_STATUS_BAD_PARAMETER}) {
        ResetFaults();
        ArmFault(Site::IniRead, 1, rc);
        DebugInit("");
        EXPECT_EQ(AllThree(), CurrentLevels()) << rc;
        EXPECT_EQ(0, Calls(Site::IniWrite)) << rc;
    }
    ResetFaults();
    ArmFault(Site::IniRead, 1, SM_STATUS_NOT_FOUND);
    DebugInit("");
    EXPECT_EQ(1, Calls(Site::IniWrite));
}

// Without a registration file the read and the write-back both fail and are
// reported; the second fatal line replaces the first in the fallback file.
TEST_F(DebugInitTest, MissingRegistrationFile) {
    RemoveFile(RegistrationFile());
    const std::string fallback = ReadyFatalFallback();
    DebugInit("");
    EXPECT_EQ(AllThree(), CurrentLevels());
    EXPECT_EQ(0, Calls(Site::IniRead));
    EXPECT_EQ(0, Calls(Site::IniWrite));
    EXPECT_EQ("FATAL ERROR in QUEUE: GetIniFilePath:Cannot find " + RegistrationFile() + "!\n",
              ReadFile(fallback));
}

TEST_F(DebugInitTest, RepeatedCallReplacesLevelsKeepsArrayAndMutex) {
    ini_.WriteService(DebugLevelsIni("6"));
    DebugInit("");
    DebugMask *array = mask;
    uint32_t lock = mutex;
    ASSERT_NE(0u, lock);
    Levels set;
    set.fill(9);
    SetDebugMask(set.data());
    DebugInit("");
    EXPECT_EQ(With({6}), CurrentLevels());
    EXPECT_EQ(array, mask);
    EXPECT_EQ(lock, mutex);
    EXPECT_EQ(0, GetDebugState());

    DebugExit();
    EXPECT_EQ(0u, mutex);
    DebugInit("");
    EXPECT_NE(0u, mutex);
}

TEST_F(DebugInitTest, NoMutexCanBeMade) {
    ArmFault(Site::MutexCreate, 1);
    ini_.WriteService(DebugLevelsIni("2"));
    DebugInit("/d");
    EXPECT_EQ(0u, mutex);
    EXPECT_EQ("/d//pelmora.log", DebugPath);
    EXPECT_EQ(With({2}), CurrentLevels());
}

// Each allocation fails once in turn; nothing leaks (the sanitizer build
// checks) and what was set before the failure stays set.
TEST_F(DebugInitTest, OutOfMemoryAtEachAllocation) {
    ini_.WriteService(DebugLevelsIni("7,7"));
    for (long nth = 1;; ++nth) {
        ReleaseState();
        ResetFaults();
        ArmFault(Site::Alloc, nth);
        DebugInit("/d");
        EXPECT_EQ("/d//pelmora.log", DebugPath);
        EXPECT_NE(0u, mutex);
        if (!Fired(Site::Alloc)) {
            EXPECT_EQ(With({7, 7}), CurrentLevels());
            EXPECT_EQ(3, nth);  // two allocations: the level array and the value buffer
            break;
        }
        if (nth == 1) {
            EXPECT_EQ(nullptr, mask);
            EXPECT_EQ(0, Calls(Site::IniRead));
        } else {
            EXPECT_EQ(AllThree(), CurrentLevels());
        }
        EXPECT_EQ(0, Calls(Site::IniWrite));
    }
}

TEST_F(DebugInitTest, CatalogueTokensEachOnALine) {
    WriteFile(CatalogueFile(), "100=Alpha\n200 Beta\n");
    DebugInit("");
    EXPECT_EQ("100=Alpha\n200\nBeta\n", propsCfg);
    DebugInit("");
    EXPECT_EQ("100=Alpha\n200\nBeta\n100=Alpha\n200\nBeta\n", propsCfg);
}

struct CatalogueCase {
    const char *name;
    std::string file;
    std::string expected;
};

void PrintTo(const CatalogueCase &c, std::ostream *os) {
    *os << c.name;
}

class Catalogue : public DebugInitTest, public ::testing::WithParamInterface<CatalogueCase> {};

TEST_P(Catalogue, IsLoaded) {
    WriteFile(CatalogueFile(), GetParam().file);
    DebugInit("");
    EXPECT_EQ(GetParam().expected, propsCfg);
}

const std::string kLongToken = "7=" + std::string(5000, 'n');

INSTANTIATE_TEST_SUITE_P(
    Table, Catalogue,
    ::testing::Values(CatalogueCase{"LastTokenWithoutNewline", "1=A\n2=B", "1=A\n2=B\n"},
                      CatalogueCase{"BlanksTabsCrLf", "  1=A\t\t2 B\r\n\r\n 3:C ", "1=A\n2\nB\n3:C\n"},
                      CatalogueCase{"Empty", "", ""},
                      CatalogueCase{"LongToken", kLongToken + "\n8=x", kLongToken + "\n8=x\n"}),
    [](const ::testing::TestParamInfo<CatalogueCase> &info) { return std::string(info.param.name); });

TEST_F(DebugInitTest, MissingCatalogueKeepsTheText) {
    propsCfg = "1=Kept\n";
    DebugInit("");
    EXPECT_EQ("1=Kept\n", propsCfg);
}

}  // namespace
}  // namespace qlx::test
