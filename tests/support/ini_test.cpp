// The support library's INI files: what a read finds, the buffer protocol,
// what a write changes (and that it changes nothing else), refusals, and
// the file's mode, owner and links.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/ini_access.h"
#include "common/test_files.h"
#include "common/unprivileged.h"
#include "varnex.h"

namespace qlx::test {
namespace {

using namespace std::string_literals;

// False when a user without root's rights cannot even reach `dir` (the build
// tree may lie below a directory only its owner may enter): the permission
// cases then have nothing to show.
bool UnprivilegedCanReach(const std::string &dir) {
    // X_OK on a directory asks for search permission, the right needed to open anything inside it
    // by name.
    return Unprivileged([&] { return access(dir.c_str(), X_OK) == 0; });
}

// ---- Reads -----------------------------------------------------------------

struct ReadCase {
    const char *name;
    // A std::string and not a char pointer, so that a case can hold zero bytes and still know its
    // full length.
    std::string file;
    const char *section;
    const char *key;
    int32_t rc;
    std::string value;  // when rc is 0
};

// gtest shows a parameter by its case name, not as raw bytes.
void PrintTo(const ReadCase &c, std::ostream *os) {
    *os << c.name;
}

// It must stay above the table: both are set up at program start in the order they are defined,
// and the table copies this string into its entries.
const std::string kLongLine(200000, 'x');

// Literals with a zero byte need the s suffix, or the text would end at that byte.
// RepeatedSectionFirstKeyWins shows the search order: the first [s] has no k, the k under [t]
// belongs to another section, [S] matches because case is ignored, so "second" is found before the
// third [s] is looked at. Names in the file are trimmed before they are compared, while the
// caller's names are taken as they are.
const ReadCase kReadCases[] = {
    {"Found", "[s]\nk=v\n", "s", "k", 0, "v"},
    {"SectionAndKeyIgnoreCase", "[GeNeRaL]\nDebugLevels=1\n", "general", "DEBUGLEVELS", 0, "1"},
    {"CrLfLineEnds", "[s]\r\nk=v\r\nn=w\r\n", "s", "k", 0, "v"},
    {"CrLfAfterBlanks", "[s]\r\nk = v \r\n", "s", "k", 0, "v"},
    {"NoFinalNewline", "[s]\nk=v", "s", "k", 0, "v"},
    {"NoFinalNewlineAfterCr", "[s]\r\nk=v\r", "s", "k", 0, "v"},
    {"CommentsAreSkipped", "[s]\n;k=a\n#k=b\n  \t; k=c\nk=v\n", "s", "k", 0, "v"},
    {"CommentedHeaderOpensNoSection", ";[s]\nk=a\n[s]\nk=v\n", "s", "k", 0, "v"},
    {"BlankAndJunkLines", "[s]\n\n \t \njunk line\n[broken\n]\nk=v\n", "s", "k", 0, "v"},
    {"KeyBeforeAnySectionIsNeverFound", "k=v\n[s]\nother=1\n", "s", "k", SM_STATUS_NOT_FOUND, ""},
    {"DuplicateKeyFirstWins", "[s]\nk=first\nk=second\n", "s", "k", 0, "first"},
    {"RepeatedSectionFirstKeyWins", "[s]\na=1\n[t]\nk=t\n[S]\nk=second\n[s]\nk=third\n", "s", "k", 0,
     "second"},
    {"BlanksAroundNamesAndValueTrimmed", "[ \ts\t ]\n \t k \t= \t v  w \t\n", "s", "k", 0, "v  w"},
    {"EmptyValue", "[s]\nk=\n", "s", "k", 0, ""},
    {"BlankValue", "[s]\nk=  \t\n", "s", "k", 0, ""},
    {"ValueKeepsEqualsAndHashes", "[s]\nk=a=b ;c #d\n", "s", "k", 0, "a=b ;c #d"},
    {"TextAfterHeaderIgnored", "[s] ; the s section\nk=v\n", "s", "k", 0, "v"},
    {"BinaryBytesElsewhere", "\x01\xff\xfe\n[s]\n\x00\x80junk\x00=x\n\x7fk=y\nk=v\n"s, "s", "k", 0, "v"},
    {"NulEndsTheValue", "[s]\nk=ab \0cd\n"s, "s", "k", 0, "ab"},
    {"VeryLongLines", kLongLine + "\n[s]\n" + kLongLine + "=1\nk=v\n", "s", "k", 0, "v"},
    {"VeryLongValue", "[s]\nk=" + kLongLine + "\n", "s", "k", 0, kLongLine},
    {"SectionNameIsWhole", "[sx]\nk=v\n[x]\nk=w\n", "s", "k", SM_STATUS_NOT_FOUND, ""},
    {"KeyInAnotherSection", "[t]\nk=v\n", "s", "k", SM_STATUS_NOT_FOUND, ""},
    {"MissingSection", "[a]\nx=1\n", "s", "x", SM_STATUS_NOT_FOUND, ""},
    {"MissingKey", "[s]\nx=1\n", "s", "k", SM_STATUS_NOT_FOUND, ""},
    {"EmptyFile", "", "s", "k", SM_STATUS_NOT_FOUND, ""},
    {"EmptyNamesNeverFound", "[]\n=v\n", "", "", SM_STATUS_NOT_FOUND, ""},
    {"CallerNameIsNotTrimmed", "[s]\nk=v\n", " s", "k ", SM_STATUS_NOT_FOUND, ""},
};

// Adds nothing to the gtest base; it ties the suite name to the type of its parameter.
class IniReadCase : public testing::TestWithParam<ReadCase> {};

// Each case gets a scratch directory of its own, so nothing that one case leaves can reach the
// next.
TEST_P(IniReadCase, GivesTheValueOrItsAbsence) {
    const ReadCase &c = GetParam();
    TempDir dir;
    const std::string path = dir.file("a.ini");
    WriteFile(path, c.file);
    // A start text that no case has as its value, so a failed read that still writes to the output
    // is noticed.
    std::string value = "untouched";
    // The last argument is 1048576, well above the longest value in the table, which has 200000
    // bytes.
    EXPECT_EQ(c.rc, IniRead(path, c.section, c.key, &value, 1u << 20));
    EXPECT_EQ(c.rc == 0 ? c.value : "untouched", value);
}

// The case name becomes part of the test's name, so each name in the table must be unique and made
// of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Ini, IniReadCase, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase> &info) { return info.param.name; });

// A path that leads to no file counts as an absent value and not as a failure, so a caller can
// treat a missing file like a missing key.
TEST(IniRead, FileThatDoesNotExistIsNotFound) {
    TempDir dir;
    EXPECT_EQ(SM_STATUS_NOT_FOUND, IniRead(dir.file("none.ini"), "s", "k", nullptr));
    // Here the directory is missing as well as the file.
    EXPECT_EQ(SM_STATUS_NOT_FOUND, IniRead(dir.file("none/a.ini"), "s", "k", nullptr));
    WriteFile(dir.file("plain"), "[s]\nk=v\n");
    // A regular file stands where a directory is needed. The system reports that with another
    // error than a missing name, yet the status must be the same.
    EXPECT_EQ(SM_STATUS_NOT_FOUND, IniRead(dir.file("plain/a.ini"), "s", "k", nullptr));
    EXPECT_EQ(SM_STATUS_NOT_FOUND, IniRead("", "s", "k", nullptr));
}

TEST(IniRead, FileThatCannotBeReadIsAnIoError) {
    TempDir dir;
    // The path exists but is a directory, so the answer must differ from the one for a missing
    // file.
    EXPECT_EQ(SM_STATUS_IO_ERROR, IniRead(dir.path(), "s", "k", nullptr));
    // A FIFO nobody writes to must not block the read.
    ASSERT_EQ(0, mkfifo(dir.file("fifo").c_str(), 0644));
    // A plain open of a FIFO for reading waits until a writer opens it, so a read that did not
    // guard against this would hang here and not fail.
    EXPECT_EQ(SM_STATUS_IO_ERROR, IniRead(dir.file("fifo"), "s", "k", nullptr));
}

// Root passes over permission bits, so the reads have to run without root's rights to show
// anything.
TEST(IniRead, FileWithoutReadPermissionIsAnIoError) {
    TempDir dir;
    const std::string path = dir.file("a.ini");
    WriteFile(path, "[s]\nk=v\n");
    // Mode 0200 leaves only the owner's right to write; nobody is granted the right to read.
    ASSERT_EQ(0, chmod(path.c_str(), 0200));
    // The control case: the same text in a file with ordinary permissions. If it can be read, the
    // error for the other file comes from that file's mode and not from the way to it.
    WriteFile(dir.file("readable.ini"), "[s]\nk=v\n");
    // Other users need search permission on the directory before the mode of a file in it matters.
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    if (!UnprivilegedCanReach(dir.path()))
        GTEST_SKIP() << "the scratch directory is out of an unprivileged user's reach";
    EXPECT_TRUE(Unprivileged([&] {
        // Both results are joined into one bool, so a failure does not tell which of the two reads
        // went wrong.
        return IniRead(dir.file("readable.ini"), "s", "k", nullptr) == 0 &&
               IniRead(path, "s", "k", nullptr) == SM_STATUS_IO_ERROR;
    }));
}

// Each call has exactly one null pointer and is otherwise complete, so every pointer is shown to
// be checked by itself.
TEST(IniRead, NullPointersAreBadParameters) {
    TempDir dir;
    const std::string path = dir.file("a.ini");
    WriteFile(path, "[s]\nk=v\n");
    char buf[8];
    uint32_t size = sizeof buf;
    const char *p = path.c_str();
    EXPECT_EQ(SM_STATUS_BAD_PARAMETER, SMReadINIPathFileValue(nullptr, "k", 1, buf, &size, "", 0, p, 1));
    EXPECT_EQ(SM_STATUS_BAD_PARAMETER, SMReadINIPathFileValue("s", nullptr, 1, buf, &size, "", 0, p, 1));
    EXPECT_EQ(SM_STATUS_BAD_PARAMETER, SMReadINIPathFileValue("s", "k", 1, nullptr, &size, "", 0, p, 1));
    EXPECT_EQ(SM_STATUS_BAD_PARAMETER, SMReadINIPathFileValue("s", "k", 1, buf, nullptr, "", 0, p, 1));
    EXPECT_EQ(SM_STATUS_BAD_PARAMETER, SMReadINIPathFileValue("s", "k", 1, buf, &size, "", 0, nullptr, 1));
    // The size still holds the 8 it started with: a call refused for a null pointer does not
    // report a length.
    EXPECT_EQ(sizeof buf, size);
}

// The buffer protocol around a value of 4 bytes (5 with its zero byte).
TEST(IniRead, BufferBoundary) {
    TempDir dir;
    const std::string path = dir.file("a.ini");
    // The blanks around the value are not counted: the line holds 6 characters after the equals
    // sign, but the read needs room for 4 and the zero byte.
    WriteFile(path, "[s]\nk= abcd \n");
    struct Case {
        uint32_t room;
        int32_t rc;
    };
    // Room 5 is the exact fit and 64 has space to spare. Room 4 would hold the letters but not the
    // zero byte, so it is already too small, and 0 is the smallest size a caller can pass.
    for (const Case c :
         {Case{5, 0}, Case{64, 0}, Case{4, SM_STATUS_DATA_OVERRUN}, Case{0, SM_STATUS_DATA_OVERRUN}}) {
        SCOPED_TRACE("room " + std::to_string(c.room));
        // Always 64 bytes, whatever room is announced, so that a write beyond the announced room
        // lands in memory the test can look at.
        std::vector<char> buf(64, 'Z');
        // Goes in as the room in the buffer and comes back as the size of the value.
        uint32_t size = c.room;
        EXPECT_EQ(c.rc, SMReadINIPathFileValue("s", "k", 1, buf.data(), &size, "", 0, path.c_str(), 1));
        // The same 5 is expected on success and on overrun, so a caller whose buffer was too small
        // knows how much to provide for a second call.
        EXPECT_EQ(5u, size);
        if (c.rc == 0) {
            // The buffer was full of Z, so this also shows that the zero byte was written.
            EXPECT_STREQ("abcd", buf.data());
        } else {
            EXPECT_EQ(std::vector<char>(64, 'Z'), buf) << "the buffer was touched";
        }
    }
}

// ---- Writes ----------------------------------------------------------------

struct WriteCase {
    const char *name;
    // The whole file before the write; the member after holds the whole file that must result, so
    // a stray change anywhere shows up.
    std::string before;
    const char *section;
    const char *key;
    std::string value;
    std::string after;
};

// gtest shows a parameter by its case name, not as raw bytes.
void PrintTo(const WriteCase &c, std::ostream *os) {
    *os << c.name;
}

// A replacement touches only the value: in "  k = old value  " the indent, the blank after the
// equals sign and the two at the end survive, giving "  k = new  ". A new key goes below the last
// key of the section's first occurrence, or right below the header if there is none. Added lines
// take the file's line ends, and an unfinished last line is completed first: "x=1" and a lone CR
// get the missing LF before "k=v" follows.
const WriteCase kWriteCases[] = {
    {"ReplaceKeepsEveryOtherByte", "; top\n[a]\nx=1\n  k = old value  \n# note\n\n[b]\nk=2\n", "a", "k",
     "new", "; top\n[a]\nx=1\n  k = new  \n# note\n\n[b]\nk=2\n"},
    {"ReplaceEmptyValue", "[a]\nk=\n", "a", "k", "v", "[a]\nk=v\n"},
    {"ReplaceBlankValue", "[a]\nk =  \n", "a", "k", "v", "[a]\nk =  v\n"},
    {"ReplaceByEmptyValue", "[a]\nk=old\n", "a", "k", "", "[a]\nk=\n"},
    {"ReplaceKeepsNamesCase", "[General]\nDebugLevels=1\n", "general", "debuglevels", "2",
     "[General]\nDebugLevels=2\n"},
    {"ReplaceValueHoldingNul", "[a]\nk=ab\0cd  \nz=1\n"s, "a", "k", "x", "[a]\nk=x  \nz=1\n"},
    {"ReplaceFirstOfDuplicates", "[a]\nk=1\nk=2\n", "a", "k", "3", "[a]\nk=3\nk=2\n"},
    {"ReplaceInLaterOccurrenceOfSection", "[a]\nx=1\n[b]\n[A]\nk=1\n", "a", "k", "2",
     "[a]\nx=1\n[b]\n[A]\nk=2\n"},
    {"ReplaceOnLastLineWithoutNewline", "[a]\nk=1", "a", "k", "22", "[a]\nk=22"},
    {"ReplaceInCrLfFile", "[a]\r\nk=1\r\nz=2\r\n", "a", "k", "3", "[a]\r\nk=3\r\nz=2\r\n"},
    {"AddKeyAfterLastKeyOfSection", "[a]\nx=1\n; note\n\n[b]\ny=2\n", "a", "k", "v",
     "[a]\nx=1\nk=v\n; note\n\n[b]\ny=2\n"},
    {"AddKeyToSectionWithoutKeys", "[a]\n; only a comment\n[b]\n", "a", "k", "v",
     "[a]\nk=v\n; only a comment\n[b]\n"},
    {"AddKeyToFirstOccurrenceOfSection", "[a]\nx=1\n[b]\n[a]\ny=1\n", "a", "k", "v",
     "[a]\nx=1\nk=v\n[b]\n[a]\ny=1\n"},
    {"AddKeyBesideOneOutsideSections", "k=1\n[a]\n", "a", "k", "v", "k=1\n[a]\nk=v\n"},
    {"AddKeyToLastLineWithoutNewline", "[a]\nx=1", "a", "k", "v", "[a]\nx=1\nk=v\n"},
    {"AddKeyToHeaderWithoutNewline", "[a]", "a", "k", "v", "[a]\nk=v\n"},
    {"AddKeyInCrLfFile", "[a]\r\nx=1\r\n[b]\r\n", "a", "k", "v", "[a]\r\nx=1\r\nk=v\r\n[b]\r\n"},
    {"AddKeyAfterCrOfUnfinishedCrLf", "[a]\r\nx=1\r", "a", "k", "v", "[a]\r\nx=1\r\nk=v\r\n"},
    {"NewSectionAtEnd", "[a]\nx=1\n", "b", "k", "v", "[a]\nx=1\n[b]\nk=v\n"},
    {"NewSectionAfterLastLineWithoutNewline", "[a]\nx=1", "b", "k", "v", "[a]\nx=1\n[b]\nk=v\n"},
    {"NewSectionInCrLfFile", "[a]\r\nx=1\r\n", "b", "k", "v", "[a]\r\nx=1\r\n[b]\r\nk=v\r\n"},
    {"NewSectionInEmptyFile", "", "a", "k", "v", "[a]\nk=v\n"},
    {"BinaryBytesElsewhereKept", "\x00\xff\x01\n[a]\nk=1\n\x80\x00"s, "a", "k", "2",
     "\x00\xff\x01\n[a]\nk=2\n\x80\x00"s},
    {"ValueStoredAsGiven", "[a]\n", "a", "k", " a=b ;c #d\t", "[a]\nk= a=b ;c #d\t\n"},
};

// What a read gives for a written value: no blanks at either end.
std::string Trimmed(const std::string &value) {
    // For " a=b ;c #d" with a tab at the end, the first other character is at 1 and the last at 9,
    // so 9 + 1 - 1 = 9 characters remain.
    const size_t begin = value.find_first_not_of(" \t");
    // An empty or all-blank value has no such character; without this case substr would be given
    // npos as its start and throw.
    return begin == std::string::npos ? "" : value.substr(begin, value.find_last_not_of(" \t") + 1 - begin);
}

class IniWriteCase : public testing::TestWithParam<WriteCase> {};

// Checks a write from two sides: the raw bytes of the file, and what a read then finds under the
// same names.
TEST_P(IniWriteCase, ChangesOnlyWhatItMust) {
    const WriteCase &c = GetParam();
    TempDir dir;
    const std::string path = dir.file("a.ini");
    WriteFile(path, c.before);
    // An ASSERT, since after a failed write the comparisons below would only add noise.
    ASSERT_EQ(0, IniWrite(path, c.section, c.key, c.value));
    EXPECT_EQ(c.after, ReadFile(path));
    // The file keeps the blanks of the value as given, but a read trims them, so the two can
    // differ.
    EXPECT_EQ(Trimmed(c.value), IniValue(path, c.section, c.key));
    // Only the lock file stays beside it.
    EXPECT_EQ((std::set<std::string>{"a.ini", "a.ini.lock"}), DirectoryNames(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Ini, IniWriteCase, testing::ValuesIn(kWriteCases),
                         [](const testing::TestParamInfo<WriteCase> &info) { return info.param.name; });

TEST(IniWrite, SuccessiveWritesBuildAFile) {
    TempDir dir;
    const std::string path = dir.file("stsvc.ini");
    ASSERT_EQ(0, IniWrite(path, "general", "DebugLevels", "3,3,3,3,3,3,3"));
    ASSERT_EQ(0, IniWrite(path, "loadvils", "vil0", "alpha"));
    // The section general is no longer the last one, so this key has to be inserted in the middle
    // of the file, below DebugLevels.
    ASSERT_EQ(0, IniWrite(path, "general", "ThreadStackSize", "256"));
    // Found despite the other case of both names; the file keeps its own spelling and only the
    // value changes.
    ASSERT_EQ(0, IniWrite(path, "General", "debuglevels", "5"));
    ASSERT_EQ(0, IniWrite(path, "loadvils", "vil0", "alpha"));  // unchanged
    EXPECT_EQ("[general]\nDebugLevels=5\nThreadStackSize=256\n[loadvils]\nvil0=alpha\n", ReadFile(path));
}

TEST(IniWrite, NewFileGetsModeSubjectToUmask) {
    // Starting from 0644, the masks 0 and 022 both give 0644, as 022 clears only write bits that
    // are not set, and 077 gives 0600.
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        TempDir dir;
        const std::string path = dir.file("new.ini");
        const mode_t old = umask(mask);
        const int32_t rc = IniWrite(path, "a", "k", "v");
        // The umask belongs to the whole process, so it is put back before the first ASSERT, which
        // could leave the test early.
        umask(old);
        ASSERT_EQ(0, rc);
        EXPECT_EQ("[a]\nk=v\n", ReadFile(path));
        struct stat st;
        ASSERT_EQ(0, stat(path.c_str(), &st));
        // The mask 07777 drops the file type that st_mode also carries and keeps the permission
        // and special bits.
        EXPECT_EQ(0644 & ~mask, st.st_mode & 07777) << "umask " << mask;
    }
}

TEST(IniWrite, ReplacedFileKeepsModeAndOwner) {
    TempDir dir;
    const std::string path = dir.file("a.ini");
    WriteFile(path, "[a]\nk=1\n");
    ASSERT_EQ(0, chmod(path.c_str(), 0640));
    // Root can hand the file to someone else and see that it stays theirs.
    const uid_t uid = geteuid() == 0 ? 4321 : geteuid();
    // Without root's rights the test uses its own ids, so the chown below changes nothing and the
    // test still checks the mode.
    const gid_t gid = geteuid() == 0 ? 8765 : getegid();
    ASSERT_EQ(0, chown(path.c_str(), uid, gid));
    ASSERT_EQ(0, chmod(path.c_str(), 0640));
    ASSERT_EQ(0, IniWrite(path, "a", "k", "2"));
    EXPECT_EQ("[a]\nk=2\n", ReadFile(path));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // 0640 differs from the 0644 that a new file gets under a usual umask, so a mode that was not
    // carried over shows.
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(uid, st.st_uid);
    EXPECT_EQ(gid, st.st_gid);
}

// A writer that could not give the new file the old one's owner leaves the
// file alone instead.
TEST(IniWrite, FileWhoseOwnerCannotBeKeptIsNotReplaced) {
    // Only as root does the file made below belong to someone other than the unprivileged writer.
    if (geteuid() != 0) GTEST_SKIP() << "needs a file of another user";
    TempDir dir;
    const std::string path = dir.file("a.ini");
    WriteFile(path, "[a]\nk=1\n");
    // Anyone may write the file, and with the next line anyone may create entries in the
    // directory. The permission bits thus allow the write, and what is left to refuse it is the
    // owner, which an ordinary user cannot set to root.
    ASSERT_EQ(0, chmod(path.c_str(), 0666));
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0777));
    if (!UnprivilegedCanReach(dir.path()))
        GTEST_SKIP() << "the scratch directory is out of an unprivileged user's reach";
    EXPECT_TRUE(Unprivileged([&] { return IniWrite(path, "a", "k", "2") == SM_STATUS_IO_ERROR; }));
    EXPECT_EQ("[a]\nk=1\n", ReadFile(path));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0u, st.st_uid);
    // The lock file shows that the write got as far as taking its lock; no temporary file may stay
    // behind after the failure.
    EXPECT_EQ((std::set<std::string>{"a.ini", "a.ini.lock"}), DirectoryNames(dir.path()));
}

TEST(IniWrite, SymbolicLinkStaysAndItsTargetIsReplaced) {
    TempDir dir;
    const std::string target = dir.file("real.ini");
    const std::string link = dir.file("link.ini");
    WriteFile(target, "[a]\nk=1\n");
    // The target is relative, so it is resolved from the directory of the link and not from the
    // test's working directory.
    ASSERT_EQ(0, symlink("real.ini", link.c_str()));
    ASSERT_EQ(0, IniWrite(link, "a", "k", "2"));
    struct stat st;
    // lstat looks at the link itself, where stat would follow it and report the regular file
    // behind it.
    ASSERT_EQ(0, lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ("[a]\nk=2\n", ReadFile(target));
    EXPECT_EQ("2", IniValue(link, "a", "k"));
}

// A link to a file elsewhere is followed only in a directory where no other
// user (and no group) may create entries: elsewhere anyone could plant it
// to have a file of the writer's replaced. A refused link leaves the file
// it names untouched and makes no lock file beside it.
TEST(IniWrite, SymbolicLinkIsFollowedOnlyWhereNoOtherUserMayPlantIt) {
    struct Case {
        mode_t directory_mode;
        bool followed;
    };
    // 0755 lets others read and enter but not create. 0770 is refused because of the group alone.
    // 01777 is refused although it has the sticky bit, which limits who may remove entries but not
    // who may add them.
    for (const Case &c :
         {Case{0700, true}, Case{0755, true}, Case{0770, false}, Case{0777, false}, Case{01777, false}}) {
        // The mode is printed in decimal: 0755 appears as 493 and 01777 as 1023.
        SCOPED_TRACE("directory mode " + std::to_string(c.directory_mode));
        TempDir dir, elsewhere;
        const std::string target = elsewhere.file("real.ini");
        const std::string link = dir.file("stsvc.ini");
        WriteFile(target, "[a]\nk=1\n");
        ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
        ASSERT_EQ(0, chmod(dir.path().c_str(), c.directory_mode));
        const int32_t rc = IniWrite(link, "a", "k", "2");
        // The result is kept in rc while the directory is made private again, so the checks below,
        // the read through the link included, run with mode 0700.
        ASSERT_EQ(0, chmod(dir.path().c_str(), 0700));
        if (c.followed) {
            EXPECT_EQ(0, rc);
            EXPECT_EQ("[a]\nk=2\n", ReadFile(target));
            // The lock lies beside the real file and not beside the link, so writers that come by
            // different links to one file meet at the same lock.
            EXPECT_TRUE(FileExists(target + ".lock"));
        } else {
            EXPECT_EQ(SM_STATUS_IO_ERROR, rc);
            EXPECT_EQ("[a]\nk=1\n", ReadFile(target));
            EXPECT_FALSE(FileExists(target + ".lock"));
            EXPECT_EQ("1", IniValue(link, "a", "k")) << "reads still follow the link";
        }
    }
}

// What a dead writer or a careless hand may leave at the names only a
// writer uses: each is put out of the way by the next write, which never
// reaches through a link to the file it names.
enum class Leftover { File, EmptyDirectory, FullDirectory, LinkToFile, DanglingLink, Fifo };

struct LeftoverCase {
    const char *name;
    const char *suffix;  // ".tmp" or ".lock"
    Leftover kind;
};

// Makes the leftover at `at`; a link points to `victim` in `dir`.
void MakeLeftover(const TempDir &dir, const std::string &at, Leftover kind, const std::string &victim) {
    // An ASSERT that fails in here leaves only this function; the calling test goes on.
    switch (kind) {
        case Leftover::File:
            WriteFile(at, "[a]\nk=half written");
            break;
        case Leftover::EmptyDirectory:
            ASSERT_EQ(0, mkdir(at.c_str(), 0755));
            break;
        case Leftover::FullDirectory:
            // Neither the leftover directory nor inner exists yet, so this relies on WriteFile
            // making the missing directories.
            WriteFile(at + "/inner/deep", "x");
            // Clearing the tree must remove this link and not the file it names. It lies deeper
            // than the victim, hence the full path.
            ASSERT_EQ(0, symlink(dir.file(victim).c_str(), (at + "/inner/link").c_str()));
            break;
        case Leftover::LinkToFile:
        case Leftover::DanglingLink:
            // Both kinds make the same relative link; whether it dangles depends on the caller
            // having created the victim.
            ASSERT_EQ(0, symlink(victim.c_str(), at.c_str()));
            break;
        case Leftover::Fifo:
            // Opening a FIFO only for writing waits for a reader, so a writer that simply opened
            // this name could hang.
            ASSERT_EQ(0, mkfifo(at.c_str(), 0644));
            break;
    }
}

// A plain lock file is not listed, because a successful write leaves one anyway and the second
// write of the test meets it.
const LeftoverCase kLeftoverCases[] = {
    {"TemporaryFile", ".tmp", Leftover::File},
    {"TemporaryEmptyDirectory", ".tmp", Leftover::EmptyDirectory},
    {"TemporaryFullDirectory", ".tmp", Leftover::FullDirectory},
    {"TemporaryLinkToFile", ".tmp", Leftover::LinkToFile},
    {"TemporaryDanglingLink", ".tmp", Leftover::DanglingLink},
    {"TemporaryFifo", ".tmp", Leftover::Fifo},
    {"LockLinkToFile", ".lock", Leftover::LinkToFile},
    {"LockDanglingLink", ".lock", Leftover::DanglingLink},
    {"LockEmptyDirectory", ".lock", Leftover::EmptyDirectory},
    {"LockFifo", ".lock", Leftover::Fifo},
};

class IniLeftoverCase : public testing::TestWithParam<LeftoverCase> {};

TEST_P(IniLeftoverCase, DoesNotBlockTheNextWrites) {
    const LeftoverCase &c = GetParam();
    TempDir dir;
    const std::string path = dir.file("a.ini");
    WriteFile(path, "[a]\nk=1\n");
    const bool dangling = c.kind == Leftover::DanglingLink;
    // With a dangling link no victim is made, and the link names an entry that must not come into
    // being.
    if (!dangling) WriteFile(dir.file("victim"), "keep");
    MakeLeftover(dir, path + c.suffix, c.kind, dangling ? "nowhere" : "victim");
    // Twice: the first write must not leave anything that stops the second.
    ASSERT_EQ(0, IniWrite(path, "a", "k", "2"));
    ASSERT_EQ(0, IniWrite(path, "a", "k", "3"));
    EXPECT_EQ("[a]\nk=3\n", ReadFile(path));
    struct stat st;
    // lstat again, so that a lock that is still a link is seen as a link, even if it leads to a
    // regular file.
    ASSERT_EQ(0, lstat((path + ".lock").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    const std::set<std::string> left = DirectoryNames(dir.path());
    // The temporary name must be gone whichever kind of leftover stood there.
    EXPECT_EQ(0u, left.count("a.ini.tmp"));
    // Opening the dangling link for creation would have made this file, so its absence shows that
    // no write went through the link.
    EXPECT_EQ(0u, left.count("nowhere"));
    if (!dangling) {
        // The same check for a link with a target: the file behind it still has its old content.
        EXPECT_EQ("keep", ReadFile(dir.file("victim")));
    }
}

INSTANTIATE_TEST_SUITE_P(Ini, IniLeftoverCase, testing::ValuesIn(kLeftoverCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A write reports an I/O error even where a read of the same path says not found, as with a
// missing directory, a file used as a directory or an empty path.
TEST(IniWrite, PathThatCannotHoldAFileIsAnIoError) {
    TempDir dir;
    WriteFile(dir.file("plain"), "x");
    ASSERT_EQ(0, symlink("nowhere.ini", dir.file("dangling.ini").c_str()));
    // The path of the directory is tried with and without a slash at its end; neither form names a
    // file.
    for (const std::string &path : {dir.file("missing/a.ini"), dir.path(), dir.path() + "/",
                                    dir.file("plain/a.ini"), dir.file("dangling.ini"), std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(SM_STATUS_IO_ERROR, IniWrite(path, "a", "k", "v"));
    }
    // The failed writes made no directory, no lock file and no target for the dangling link.
    EXPECT_EQ((std::set<std::string>{"plain", "dangling.ini"}), DirectoryNames(dir.path()));
}

TEST(IniWrite, NullPointersAreBadParameters) {
    TempDir dir;
    const char *p = dir.path().c_str();
    // Size 2 is right for "v" with its zero byte, so the null pointer is the only thing wrong with
    // the arguments here.
    EXPECT_EQ(SM_STATUS_BAD_PARAMETER, SMWriteINIPathFileValue(nullptr, "k", 1, "v", 2, p, 1));
    EXPECT_EQ(SM_STATUS_BAD_PARAMETER, SMWriteINIPathFileValue("s", nullptr, 1, "v", 2, p, 1));
    EXPECT_EQ(SM_STATUS_BAD_PARAMETER, SMWriteINIPathFileValue("s", "k", 1, nullptr, 2, p, 1));
    EXPECT_EQ(SM_STATUS_BAD_PARAMETER, SMWriteINIPathFileValue("s", "k", 1, "v", 2, nullptr, 1));
}

// ---- Refusals ----------------------------------------------------------------

struct Refusal {
    std::string section;
    std::string key;
    std::string value;
};

// Gives 39 cases: 4 for each of 5 characters, 5 values, 2 for each of 6 names, and 2 keys. In each
// of them one part is bad and the other two are good.
std::vector<Refusal> Refusals() {
    std::vector<Refusal> out;
    // These characters would break the line a name stands in. An equals sign is refused in names
    // only; a value may hold it.
    for (char c : {'\r', '\n', '[', ']', '='}) {
        // The s suffix makes this string concatenation; with a plain literal, adding c would move
        // a pointer.
        const std::string bad = "a"s + c + "b";
        out.push_back({bad, "k", "v"});
        out.push_back({"s", bad, "v"});
        out.push_back({std::string(1, c), "k", "v"});
        out.push_back({"s", std::string(1, c), "v"});
    }
    // A line end inside a value would split it: "a\nb" would leave "b" as a line of its own, which
    // could pass for a key or a header.
    for (const char *v : {"a\rb", "a\nb", "\n", "\r", "v\r\n"}) out.push_back({"s", "k", v});
    // A read trims the names in the file but not the caller's, so a name with blanks at its ends
    // could be written but never found again.
    for (const char *name : {"", " a", "a ", "\ta", "a\t", " "}) {
        out.push_back({name, "k", "v"});
        out.push_back({"s", name, "v"});
    }
    // A line that starts with either character is a comment, so such a key would be lost once
    // written. Section names stand behind a bracket and are not listed.
    for (const char *key : {";k", "#k"}) out.push_back({"s", key, "v"});
    return out;
}

// Spells out line ends and tabs and adds quotes, so that a trace stays on one line and blanks at
// the ends of a name can be seen.
std::string Printable(const std::string &s) {
    std::string out;
    for (char c : s) out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\t' ? "\\t" : std::string(1, c);
    return "\"" + out + "\"";
}

// Holds both kinds of line ends and an existing k in [s], so a bad value for that key would have
// something to replace if it were not refused.
const std::string kRefusalFile = "; keep\r\n[s]\nk=old\n[a]\r\n";

TEST(IniRefusal, BadNamesAndValuesLeaveTheFileAsItWas) {
    TempDir dir;
    const std::string path = dir.file("a.ini");
    WriteFile(path, kRefusalFile);
    // All the cases share one file, which is compared after each call, so the first case that
    // changes it is the one named in the trace.
    for (const Refusal &r : Refusals()) {
        SCOPED_TRACE(Printable(r.section) + " " + Printable(r.key) + " " + Printable(r.value));
        EXPECT_EQ(SM_STATUS_REFUSED, IniWrite(path, r.section.c_str(), r.key.c_str(), r.value));
        EXPECT_EQ(kRefusalFile, ReadFile(path));
    }
    // Refused before anything was created beside the file.
    EXPECT_EQ(std::set<std::string>{"a.ini"}, DirectoryNames(dir.path()));
}

// The size counts the value and its zero byte, so "abc" needs 4. Too small a size and one that
// reaches past the first zero byte are both refused.
TEST(IniRefusal, SizeMustMatchTheValue) {
    TempDir dir;
    const std::string path = dir.file("a.ini");
    WriteFile(path, kRefusalFile);
    const char *p = path.c_str();
    EXPECT_EQ(SM_STATUS_REFUSED, SMWriteINIPathFileValue("s", "k", 1, "abc", 0, p, 1));
    EXPECT_EQ(SM_STATUS_REFUSED, SMWriteINIPathFileValue("s", "k", 1, "abc", 3, p, 1));    // no zero byte
    // The literal takes 5 bytes with its own final zero, so the size fits the memory, but the
    // value would end after 2 letters and leave the c behind it.
    EXPECT_EQ(SM_STATUS_REFUSED, SMWriteINIPathFileValue("s", "k", 1, "ab\0c", 5, p, 1));  // zero byte inside
    // A block without any zero byte: nothing past its size may be read (the
    // sanitizer build would see it).
    std::vector<char> block(16, 'x');
    EXPECT_EQ(SM_STATUS_REFUSED, SMWriteINIPathFileValue("s", "k", 1, block.data(), 16, p, 1));
    EXPECT_EQ(kRefusalFile, ReadFile(path));
    // The same bytes with the size right are written.
    EXPECT_EQ(0, SMWriteINIPathFileValue("s", "k", 1, "ab\0c", 3, p, 1));
    // Size 3 covers a, b and the zero byte, so the c that follows is not part of the value.
    EXPECT_EQ("ab", IniValue(path, "s", "k"));
}

}  // namespace
}  // namespace qlx::test
