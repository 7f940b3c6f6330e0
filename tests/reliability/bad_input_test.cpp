// Bad input across the families: null handles where the interface takes
// them, stale and destroyed support-library handles, missing and unreadable
// files, directories where files should be, and binary garbage in every file
// the library reads. Each gives its documented failure, nothing crashes, and
// nothing is written where it should not be.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/config_files.h"
#include "common/fault_injection.h"
#include "common/log_fixture.h"
#include "common/log_globals.h"
#include "common/queue_helpers.h"
#include "common/test_files.h"
#include "common/unprivileged.h"
#include "qlx_sm_queue.h"
#include "sdo/sdo_sets.h"
#include "varnex.h"

namespace qlx::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Levels = std::array<uint8_t, QLX_MODULE_COUNT>;

// A value no operation would store, for outputs that must stay untouched.
template <typename T>
T *Untouched() {
    return reinterpret_cast<T *>(uintptr_t{0x5A5A5A50});
}

// Deterministic binary garbage: every byte value, line ends of both kinds,
// '=' and brackets, and runs long enough to make tokens far beyond 511
// bytes.
std::string Garbage(unsigned seed, size_t size) {
    std::mt19937 random(seed);
    std::string out;
    while (out.size() < size) {
        switch (random() % 8) {
            case 0:
                out.append(600 + random() % 2000, static_cast<char>('!' + random() % 90));  // one long token
                break;
            case 1:
                out += "\r\n";
                break;
            default:
                for (int i = 0; i < 64; ++i) out.push_back(static_cast<char>(random() % 256));
        }
    }
    return out;
}

// The tokens of a text as the library's readers see them: maximal runs of
// bytes that are not C-locale white space.
Lines Tokens(const std::string &text) {
    Lines out;
    std::string token;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            if (!token.empty()) out.push_back(token);
            token.clear();
        } else {
            token.push_back(c);
        }
    }
    if (!token.empty()) out.push_back(token);
    return out;
}

bool SamePath(const std::string &a, const std::string &b) {
    return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

// Runs the check, without root's rights when it rests on a file's
// permissions (root reads every file); false, with the reason in *why,
// when that cannot be done here (common/unprivileged.h).
bool RunAsReader(bool without_root_rights, const std::function<void()> &check,
                 const std::vector<std::string> &dirs, std::string *why) {
    if (!without_root_rights) {
        check();
        return true;
    }
    return RunUnprivileged(check, dirs, why);
}

std::string CatalogueFile() {
    return RootPath("/etc/cim/zelvane/tarnsvc/tarnsvc-storage/props.cfg");
}

// Every file below a directory, by path.
std::vector<std::string> FilesBelow(const std::string &dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        out.push_back(it->path().string());
    }
    return out;
}

// The log globals as at load for a start-up, put back afterwards: DebugInit
// runs from scratch (no stream, no mutex, no level array).
class StartUpScope {
public:
    StartUpScope() : catalogue_(propsCfg) {
        DebugFile = nullptr;
        mask = nullptr;
        mutex = 0;
    }
    ~StartUpScope() {
        if (mutex != 0) DebugExit();
        propsCfg = catalogue_;
    }
    StartUpScope(const StartUpScope &) = delete;
    StartUpScope &operator=(const StartUpScope &) = delete;

    static Levels Current() {
        Levels l{};
        if (mask != nullptr) std::copy(mask->level, mask->level + QLX_MODULE_COUNT, l.begin());
        return l;
    }
    static Levels AllThree() {
        Levels l;
        l.fill(3);
        return l;
    }

private:
    LogGlobalsGuard globals_;
    std::string catalogue_;
};

// ---- Null handles -------------------------------------------------------

struct NullCase {
    const char *name;
    std::function<int32_t()> call;  // checks its own untouched outputs
    int32_t expected;
};

void PrintTo(const NullCase &c, std::ostream *os) {
    *os << c.name;
}

// A call that must leave the word as it was.
int32_t KeepsWord(const std::function<int32_t(void **)> &call) {
    void *word = Untouched<void>();
    int32_t rc = call(&word);
    EXPECT_EQ(Untouched<void>(), word);
    return rc;
}

const NullCase kNullCases[] = {
    {"QueuePut", [] { return QueuePut(nullptr, Msg(1)); }, QLX_NULL_QUEUE},
    {"QueueGet", [] { return KeepsWord([](void **w) { return QueueGet(nullptr, w); }); }, QLX_NULL_QUEUE},
    {"QueueRemove", [] { return KeepsWord([](void **w) { return QueueRemove(nullptr, w); }); },
     QLX_NULL_QUEUE},
    {"QueueViewElement", [] { return KeepsWord([](void **w) { return QueueViewElement(nullptr, w); }); },
     QLX_NULL_QUEUE},
    {"QueueDestroy",
     [] {
         QueueDestroy(nullptr);
         return 0;
     },
     0},
    {"GetInstallPath2", [] { return GetInstallPath2(nullptr); }, QLX_FAILURE},
    {"GetNIMBInstallPath", [] { return GetNIMBInstallPath(nullptr); }, QLX_SUCCESS},
    {"SetDebugMask",
     [] {
         LogGlobalsGuard globals;
         const uint8_t levels[QLX_MODULE_COUNT] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
         SetDebugMask(levels);
         SetDebugMask(nullptr);
         EXPECT_EQ(0, std::memcmp(levels, mask->level, sizeof levels)) << "the levels changed";
         SMFreeMem(mask);
         mask = nullptr;  // the state at load: still no array is made
         SetDebugMask(nullptr);
         EXPECT_EQ(nullptr, mask);
         return 0;
     },
     0},
    {"GetDebugLogPath",
     [] {
         char buffer[8] = "keep";
         int32_t rc = GetDebugLogPath(buffer, nullptr);
         EXPECT_STREQ("keep", buffer);
         return rc;
     },
     QLX_FAILURE},
    {"GetDebugLogPath2",
     [] {
         LogGlobalsGuard globals;
         DebugPath = "/var/log/x//pelmora.log";  // a path to hand out, so only the handle is wrong
         return GetDebugLogPath2(nullptr);
     },
     QLX_FAILURE},
    {"StripLeadingTrailingSpaces",
     [] {
         StripLeadingTrailingSpaces(nullptr);
         return 0;
     },
     0},
    {"PushLog", [] { return PushLog(nullptr, 8); }, QLX_FAILURE},
    {"GetIniFilePath", [] { return GetIniFilePath(nullptr); }, QLX_FAILURE},
    {"GetPropertyU64", [] { return GetPropertyU64(1, 5, nullptr); }, QLX_FAILURE},
    {"GetPropertyU32", [] { return GetPropertyU32(1, 5, nullptr); }, QLX_FAILURE},
    {"GetProperty", [] { return GetProperty(1, 5, nullptr); }, QLX_FAILURE},
    {"GetProperty2",
     [] {
         uint32_t type = 0, size = 0;
         return GetProperty2(1, 5, nullptr, &type, &size);
     },
     QLX_FAILURE},
    {"findPropertyName",
     [] {
         CatalogueScope catalogue("5\nFive\n");
         return findPropertyName(5, nullptr) == nullptr ? 0 : 1;
     },
     0},
};

class NullHandle : public ::testing::TestWithParam<NullCase> {};

TEST_P(NullHandle, GivesItsDocumentedResult) {
    EXPECT_EQ(GetParam().expected, GetParam().call());
}

INSTANTIATE_TEST_SUITE_P(Table, NullHandle, ::testing::ValuesIn(kNullCases),
                         [](const ::testing::TestParamInfo<NullCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(NullPrefix, DumpCountsItAsEmpty) {
    LogCapture log;
    Sdo set;
    set.Add(1, 8, BytesOf<uint32_t>(7));
    PrintPropertySet2(0, 0, set.handle(), nullptr);
    const Lines lines = log.Messages();
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("QUEUE: PrintPropertySet: entry", lines.front());
    EXPECT_EQ("QUEUE: PrintPropertySet: exit", lines.back());
}

// ---- Stale and destroyed support handles --------------------------------

// A set handle that was destroyed, and a live set made afterwards (which
// may well take the dead one's slot).
class DeadSet : public ::testing::Test {
protected:
    DeadSet() : dead_(SMSDOConfigAlloc()) {
        EXPECT_EQ(0, SMSDOConfigAddData(dead_, 5, 8, &kValue, sizeof kValue, 1));
        EXPECT_EQ(0, SMSDOConfigFree(dead_));
        live_.Add(5, 8, BytesOf(kLive));
    }
    // The live set kept its one property, whatever was done with the dead one.
    void ExpectLiveUntouched() {
        EXPECT_EQ(1u, live_.Count());
        EXPECT_EQ(BytesOf(kLive), live_.Value(5));
    }

    static constexpr uint32_t kValue = 1234;
    static constexpr uint32_t kLive = 5678;
    LogCapture log_;
    NewMessages since_{log_};
    uint32_t dead_;
    Sdo live_;
};

TEST_F(DeadSet, ReadsGiveTheSupportLibrarysAnswer) {
    void *block = Untouched<void>();
    EXPECT_EQ(SM_STATUS_BAD_HANDLE, GetProperty(dead_, 5, &block));
    EXPECT_EQ(Untouched<void>(), block);
    uint32_t type = 9, size = 9;
    EXPECT_EQ(SM_STATUS_BAD_HANDLE, GetProperty2(dead_, 5, &block, &type, &size));
    EXPECT_EQ(Untouched<void>(), block);
    uint32_t area = 77;
    EXPECT_EQ(QLX_FAILURE, GetPropertyU32(dead_, 5, &area));
    EXPECT_EQ(77u, area);
    EXPECT_EQ((Lines{"QUEUE: GetProperty: exit, property 5 is not in SDO, rc is 257",
                     "QUEUE: GetProperty2: exit, property 5 is not in SDO, rc is 257",
                     "QUEUE: GetPropertyU32: exit, bad rc 257 when retrieving prop id 5"}),
              since_());
    ExpectLiveUntouched();
}

TEST_F(DeadSet, DumpShowsAnEmptySet) {
    std::string prefix = "p>";
    PrintPropertySet2(0, 0, dead_, &prefix);
    EXPECT_EQ("p>", prefix);
    const Lines lines = since_();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("QUEUE: p>PrintPropertySet: entry", lines[0]);
    EXPECT_EQ(0u, lines[1].find("QUEUE: p>PrintPropertySet: there are 0 elements")) << lines[1];
    EXPECT_EQ("QUEUE: p>PrintPropertySet: exit", lines[2]);
}

TEST_F(DeadSet, TransfersFailWithoutHarm) {
    EXPECT_EQ(SM_STATUS_BAD_HANDLE, CopyProperty(dead_, live_.handle(), 5));
    EXPECT_EQ(SM_STATUS_BAD_HANDLE, MoveProperty2(dead_, live_.handle(), 5, 6));
    EXPECT_EQ(0, CopyNexus(dead_, live_.handle()));
    ExpectLiveUntouched();

    // The live set as the source, the dead one as the destination: the
    // addition fails, and the source keeps its property, also for a move.
    EXPECT_EQ(SM_STATUS_BAD_HANDLE, CopyProperty(live_.handle(), dead_, 5));
    EXPECT_EQ(SM_STATUS_BAD_HANDLE, MoveProperty(live_.handle(), dead_, 5));
    EXPECT_EQ(SM_STATUS_BAD_HANDLE, MoveProperty2(live_.handle(), dead_, 5, 6));
    ExpectLiveUntouched();
    for (const auto &line : since_()) EXPECT_NE(std::string::npos, line.find("rc")) << line;
}

// A destroyed mutex in the log's `mutex`: filtered prints drop their line,
// the fatal print and the switch carry on.
TEST(DeadLogMutex, PrintsDropLinesAndTheSwitchCarriesOn) {
    LogCapture log;
    const uint32_t real = mutex;
    const uint32_t dead = SMMutexCreate(0);
    ASSERT_NE(0u, dead);
    ASSERT_EQ(0, SMMutexDestroy(dead));
    mutex = dead;
    DebugPrint2(0, 0, "dropped by DebugPrint2");
    DebugPrint("dropped by DebugPrint");
    FatalErrorPrint(0, "still written");
    EXPECT_EQ(Lines{"FATAL ERROR in QUEUE: still written"}, log.Lines());
    EXPECT_NE(0, DebugToggle()) << "the release of a dead mutex cannot succeed";
    EXPECT_EQ(0, GetDebugState());
    EXPECT_NE(0, DebugToggle());
    EXPECT_EQ(1, GetDebugState());
    EXPECT_EQ("", log.Text()) << "switched on again, the file starts empty";
    mutex = real;
}

// A destroyed QEventMutex: the insert gives the lock's result and leaves
// the map alone; the read gives it too (not 0, which would look like the
// read of an entry seen once) and writes nothing.
TEST(DeadEventMutex, MapIsLeftAlone) {
    DrainEventMap();
    int32_t first = -99, repeat = -99, again = -99, other = -99, read = -99;
    CaptureStdoutOf([&] {
        first = InsertEventinQueue(1, "n", "4", "d", 2);
        repeat = InsertEventinQueue(1, "n", "4", "d", 2);
    });
    EXPECT_EQ(0, first);
    EXPECT_EQ(1, repeat);
    const uint32_t real = QEventMutex;
    const uint32_t dead = SMMutexCreate(0);
    ASSERT_EQ(0, SMMutexDestroy(dead));
    QEventMutex = dead;
    int32_t key = -5, trap = -6;
    uint32_t counter = 99;
    char desc[1024] = "keep";
    const std::string out = CaptureStdoutOf([&] {
        again = InsertEventinQueue(1, "n", "4", "d", 2);
        other = InsertEventinQueue(3, "m", "4", "d", 2);
        read = readQEventMaps(&key, &counter, desc, &trap, 1);
    });
    QEventMutex = real;
    EXPECT_EQ(SM_STATUS_BAD_HANDLE, again) << out;
    EXPECT_EQ(SM_STATUS_BAD_HANDLE, other);
    EXPECT_EQ(SM_STATUS_BAD_HANDLE, read) << "a failed lock must not look like a read";
    EXPECT_EQ(-5, key);
    EXPECT_EQ(99u, counter);
    EXPECT_EQ(-6, trap);
    EXPECT_STREQ("keep", desc);
    EXPECT_NE(std::string::npos, out.find("InsertEventinQueue() - SMMutexLock() failed"));
    EXPECT_NE(std::string::npos, out.find("readQEventMaps - SMMutexLock(QEventMutex) failed"));
    ASSERT_EQ(1u, events.size());
    ASSERT_NE(nullptr, events.begin()->second);
    EXPECT_EQ(2u, events.begin()->second->counter);
    DrainEventMap();
    ResetEventMutex();
}

// ---- Registration file --------------------------------------------------

struct RegistrationCase {
    const char *name;
    void (*make)(const std::string &path);
    bool needs_permissions;  // checked without root's rights, which read anything
};

void PrintTo(const RegistrationCase &c, std::ostream *os) {
    *os << c.name;
}

const RegistrationCase kUnreadableRegistrations[] = {
    {"Missing", [](const std::string &) {}, false},
    {"Directory", [](const std::string &path) { fs::create_directories(path); }, false},
    {"NoReadPermission",
     [](const std::string &path) {
         WriteFile(path, "kellmark.storage.inifilepath=/somewhere\n");
         chmod(path.c_str(), 0);
     },
     true},
};

class UnreadableRegistration : public ::testing::TestWithParam<RegistrationCase> {
protected:
    void SetUp() override {
        ResetRoot();
        fatal_ = ReadyFatalFallback();
        GetParam().make(RegistrationFile());
    }
    // Runs the check as a reader the file's mode keeps out; the fatal line
    // is written beside the default log.
    void Check(const std::function<void()> &check) {
        std::string why;
        const std::string fatal_dir = fs::path(fatal_).parent_path().string();
        if (!RunAsReader(GetParam().needs_permissions, check, {fatal_dir}, &why)) GTEST_SKIP() << why;
    }
    // The fatal line of every call that needed the INI directory; the
    // default log file holds only the latest.
    void ExpectFatalLine() {
        EXPECT_EQ("FATAL ERROR in QUEUE: GetIniFilePath:Cannot find " + RegistrationFile() + "!\n",
                  ReadFile(fatal_));
        RemoveFile(fatal_);
    }
    // Nothing was written anywhere under the root but the fatal line.
    void ExpectNothingWritten() {
        for (const auto &f : FilesBelow(RootPath("/")))
            EXPECT_TRUE(fs::is_directory(f) || SamePath(f, fatal_) || SamePath(f, RegistrationFile())) << f;
    }
    std::string fatal_;
};

TEST_P(UnreadableRegistration, LookupsFailWithTheFatalLine) {
    Check([this] {
        std::string dir = "keep";
        EXPECT_EQ(QLX_FAILURE, GetIniFilePath(&dir));
        EXPECT_EQ("keep", dir);
        ExpectFatalLine();

        char value[16] = "keep";
        uint32_t size = sizeof value;
        EXPECT_EQ(QLX_FAILURE, SSGetPrivateIniValue2("general", "DebugLevels", value, &size));
        EXPECT_STREQ("keep", value);
        EXPECT_EQ(sizeof value, size);
        ExpectFatalLine();
        EXPECT_EQ(QLX_FAILURE, SSSetPrivateIniValue2("general", "DebugLevels", "1"));
        ExpectFatalLine();

        char **list = nullptr;
        uint32_t count = 77;
        EXPECT_EQ(0, GetVILLoadList(&list, &count));
        EXPECT_EQ(0u, count);
        SMFreeMem(list);
        ExpectNothingWritten();
    });
}

TEST_P(UnreadableRegistration, StartUpKeepsTheDefaultLevels) {
    Check([this] {
        StartUpScope start;
        DebugInit("");
        EXPECT_EQ(StartUpScope::AllThree(), StartUpScope::Current());
        ExpectFatalLine();  // of the write-back, which replaced that of the read
        ExpectNothingWritten();
    });
}

INSTANTIATE_TEST_SUITE_P(Table, UnreadableRegistration, ::testing::ValuesIn(kUnreadableRegistrations),
                         [](const ::testing::TestParamInfo<RegistrationCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(GarbageRegistration, GivesTheInstallDirectoryOrTheEntryBehindIt) {
    ResetRoot();
    const std::string garbage = Garbage(1, 1 << 16);
    WriteFile(RegistrationFile(), garbage);
    std::string dir;
    EXPECT_EQ(0, GetIniFilePath(&dir));
    EXPECT_EQ(DefaultInstallDir(), dir);

    // Long tokens are read whole, so an entry behind them is still found.
    TempDir ini;
    WriteFile(RegistrationFile(), garbage + "\nkellmark.storage.inifilepath=" + ini.path() + "\n" + garbage);
    dir.clear();
    EXPECT_EQ(0, GetIniFilePath(&dir));
    EXPECT_EQ(ini.path(), dir);
}

// ---- Catalogue ----------------------------------------------------------

TEST(Catalogue, MissingOrADirectoryAddsNothing) {
    for (bool directory : {false, true}) {
        SCOPED_TRACE(directory ? "directory" : "missing");
        IniSandbox ini;
        if (directory) fs::create_directories(CatalogueFile());
        StartUpScope start;
        propsCfg = "1\nOne\n";
        DebugInit("");
        EXPECT_EQ("1\nOne\n", propsCfg);
    }
}

TEST(Catalogue, GarbageIsTakenTokenByToken) {
    IniSandbox ini;
    const std::string garbage = Garbage(2, 1 << 15) + "\n4120 Foo";
    WriteFile(CatalogueFile(), garbage);
    StartUpScope start;
    propsCfg.clear();
    DebugInit("");
    std::string expected;
    for (const auto &t : Tokens(garbage)) expected += t + "\n";
    EXPECT_EQ(expected, propsCfg);

    // Lookups and a dump over that catalogue stay within it.
    std::string name;
    for (uint32_t id : {0u, 1u, 7u, 255u, 4120u, 65535u, 4294967295u}) {
        const char *found = findPropertyName(id, &name);
        ASSERT_NE(nullptr, found);
        EXPECT_EQ(std::string::npos, name.find('\n'));
    }
    LogCapture log;
    Sdo set;
    for (uint16_t id = 1; id <= 40; ++id) set.AddText(id, "text");
    PrintPropertySet(0, 0, set.handle());
    const Lines lines = log.Messages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("QUEUE: PrintPropertySet: exit", lines.back());
}

// ---- INI files ----------------------------------------------------------

TEST(IniFile, DirectoryInPlaceOfTheFile) {
    IniSandbox ini;
    fs::create_directories(ini.ServiceIni());
    fs::create_directories(ini.EventsIni());
    char value[16] = "keep";
    uint32_t size = sizeof value;
    EXPECT_NE(0, SSGetPrivateIniValue2("general", "DebugLevels", value, &size));
    EXPECT_STREQ("keep", value);
    size = sizeof value;
    EXPECT_NE(0, SSGetPrivateIniValue2("ravune", "key", value, &size));
    EXPECT_STREQ("keep", value);
    EXPECT_NE(0, SSSetPrivateIniValue2("general", "key", "value"));
    {
        StartUpScope start;
        DebugInit("");
        EXPECT_EQ(StartUpScope::AllThree(), StartUpScope::Current());
    }
    EXPECT_TRUE(fs::is_directory(ini.ServiceIni()));
    EXPECT_TRUE(FilesBelow(ini.ServiceIni()).empty()) << "something was written into it";
}

TEST(IniFile, MissingDirectory) {
    ResetRoot();
    const std::string nowhere = RootPath("/no/such/dir");
    WriteFile(RegistrationFile(), "kellmark.storage.inifilepath=" + nowhere + "\n");
    char value[16] = "keep";
    uint32_t size = sizeof value;
    EXPECT_EQ(SM_STATUS_NOT_FOUND, SSGetPrivateIniValue2("general", "DebugLevels", value, &size));
    EXPECT_STREQ("keep", value);
    EXPECT_NE(0, SSSetPrivateIniValue2("general", "key", "value"));
    EXPECT_FALSE(FileExists(nowhere)) << "a write made the directory";
}

// Garbage without the section: reads find nothing; the write-back of the
// start-up adds its value and keeps every byte that was there.
TEST(IniFile, GarbageIsKeptAndTheDefaultAdded) {
    IniSandbox ini;
    const std::string service = Garbage(3, 1 << 14) + "\n";
    const std::string events = Garbage(4, 1 << 14);
    ini.WriteService(service);
    ini.WriteEvents(events);
    char value[64] = "keep";
    uint32_t size = sizeof value;
    EXPECT_EQ(SM_STATUS_NOT_FOUND, SSGetPrivateIniValue2("general", "DebugLevels", value, &size));
    size = sizeof value;
    EXPECT_EQ(SM_STATUS_NOT_FOUND, SSGetPrivateIniValue2("ravune", "key", value, &size));
    EXPECT_STREQ("keep", value);
    {
        StartUpScope start;
        DebugInit("");
        EXPECT_EQ(StartUpScope::AllThree(), StartUpScope::Current());
    }
    const std::string after = ReadFile(ini.ServiceIni());
    EXPECT_EQ(service, after.substr(0, service.size())) << "the old bytes changed";
    size = sizeof value;
    EXPECT_EQ(0, SSGetPrivateIniValue2("general", "DebugLevels", value, &size));
    EXPECT_STREQ("3,3,3,3,3,3,3", value);
    EXPECT_EQ(events, ReadFile(ini.EventsIni()));
}

// A DebugLevels value that is there but cannot be delivered is not replaced
// by the default: too long for the buffer, a failing read, a file without
// read permission.
struct PresentValueCase {
    const char *name;
    std::string value;
    bool fail_read;
    bool no_permission;
};

void PrintTo(const PresentValueCase &c, std::ostream *os) {
    *os << c.name;
}

class PresentButUnreadable : public ::testing::TestWithParam<PresentValueCase> {};

TEST_P(PresentButUnreadable, IsNotOverwritten) {
    const PresentValueCase &c = GetParam();
    IniSandbox ini;
    const std::string text = "; levels\n[general]\nDebugLevels=" + c.value + "\nother=1\n";
    ini.WriteService(text);
    if (c.no_permission) chmod(ini.ServiceIni().c_str(), 0);
    FaultScope faults;
    if (c.fail_read) ArmFault(Site::IniRead, 1, SM_STATUS_IO_ERROR);
    std::string why;
    const bool ran = RunAsReader(
        c.no_permission,
        [] {
            const long writes = Calls(Site::IniWrite);
            {
                StartUpScope start;
                DebugInit("");
                EXPECT_EQ(StartUpScope::AllThree(), StartUpScope::Current());
            }
            EXPECT_EQ(writes, Calls(Site::IniWrite)) << "the default was written back";
        },
        {ini.dir()}, &why);
    if (!ran) GTEST_SKIP() << why;
    chmod(ini.ServiceIni().c_str(), 0644);
    EXPECT_EQ(text, ReadFile(ini.ServiceIni()));
}

INSTANTIATE_TEST_SUITE_P(Table, PresentButUnreadable,
                         ::testing::Values(PresentValueCase{"TooLong", std::string(300, '4'), false, false},
                                           PresentValueCase{"ReadFails", "5,5", true, false},
                                           PresentValueCase{"NoReadPermission", "5,5", false, true}),
                         [](const ::testing::TestParamInfo<PresentValueCase> &info) {
                             return std::string(info.param.name);
                         });

// ---- Log files ----------------------------------------------------------

TEST(LogFile, DirectoryInPlaceOfTheLogKeepsTheLogOff) {
    TempDir dir;
    LogGlobalsGuard globals;
    DebugFile = nullptr;
    DebugPath = dir.path();
    mutex = SMMutexCreate(0);
    const uint8_t levels[QLX_MODULE_COUNT] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
    SetDebugMask(levels);
    DebugToggle();
    EXPECT_EQ(0, GetDebugState());
    DebugPrint2(0, 0, "nowhere");
    EXPECT_TRUE(FilesBelow(dir.path()).empty());
}

TEST(LogFile, DirectoryInPlaceOfTheDefaultLogLosesTheFatalLine) {
    ResetRoot();
    LogGlobalsGuard globals;
    DebugFile = nullptr;
    const std::string fallback = ReadyFatalFallback();
    fs::create_directories(fallback);
    FatalErrorPrint(0, "lost");
    EXPECT_TRUE(fs::is_directory(fallback));
    EXPECT_TRUE(FilesBelow(fallback).empty());
    EXPECT_EQ(0, GetDebugState());
}

// The last backup name taken by a directory that cannot be removed: the
// move onto it fails and is reported, the other steps are still made, and
// the directory and what it holds stay.
TEST(LogFile, BackupNameTakenByADirectory) {
    TempDir dir;
    const std::string name = dir.file("trace.log");
    WriteFile(name, "current");
    WriteFile(name + ".7", "seventh");
    WriteFile(name + ".8/inside", "x");
    EXPECT_EQ(QLX_FAILURE, PushLog(name.c_str(), 8));
    EXPECT_FALSE(FileExists(name));
    EXPECT_EQ("current", ReadFile(name + ".1"));
    EXPECT_EQ("seventh", ReadFile(name + ".7")) << "it could not move and must stay";
    EXPECT_EQ("x", ReadFile(name + ".8/inside"));
}

}  // namespace
}  // namespace qlx::test
