// The operator tool end to end: it runs as its own process against the
// sandbox root and goes through the library's own operations.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/command.h"
#include "common/config_files.h"
#include "common/test_files.h"

namespace {

using qlx::test::IniSandbox;
using qlx::test::IniText;
using qlx::test::ReadFile;

using ToolRun = qlx::test::CommandRun;

// The arguments are one command line in which single quotes group words: 'VARPEN= 4' reaches the
// tool as one operand and '' as an empty one. The `out` of the result is searched for error
// messages as well as for values, so a test that compares it whole also checks that no diagnostic
// was mixed in.
ToolRun Smconf(const std::string &args) {
    return qlx::test::RunCommand(QLX_SMCONF, args);
}

class SmconfTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each TEST_F, so each test starts with its own sandbox
    // and may rewrite or remove configuration files without regard to the tests before it.
    IniSandbox sandbox_;
};

// A run of the tool with its exit code and a text of its output.
struct Outcome {
    const char *args;
    int exit_code;
    // Looked for anywhere in the output, not compared whole. A text that ends in "\n" also pins
    // the end of its line: "usage: qlx_smconf show\n" does not match a line that goes on after
    // "show".
    const char *text;
};

// Each run must end as the table says; with `never`, that text must not
// be in any of the outputs.
void ExpectOutcomes(std::initializer_list<Outcome> cases, const std::vector<std::string> &never = {}) {
    // The checks are EXPECT, so one wrong row does not hide the rows after it; the arguments in
    // the failure text tell which row it was.
    for (const Outcome &c : cases) {
        ToolRun r = Smconf(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << c.args << "\n" << r.out;
        for (const std::string &text : never)
            EXPECT_EQ(r.out.find(text), std::string::npos) << c.args << "\n" << r.out;
    }
}

// Exit code 2 stands for a wrong command line and 0 for help and version. The level rows mark the
// edges of the accepted input: module 13 is one past the last, VARPEN at 12, and 256 is one past
// the highest level. The rows with a blank or a plus sign hold forms that strtol would let
// through, so a plain strtol conversion in the tool would fail here. In "get -- general" the "--"
// does not count as an operand, which leaves one where two are needed.
TEST_F(SmconfTest, HelpAndBadArgumentsHaveTheirExitCodes) {
    ExpectOutcomes({
        {"--help", 0, "usage: qlx_smconf show"},
        {"", 2, "missing command"},
        {"frobnicate", 2, "unknown command 'frobnicate'"},
        {"show extra", 2, "show takes no arguments"},
        {"get general", 2, "get needs <section> <key>"},
        {"set general key", 2, "set needs <section> <key> <value>"},
        {"levels", 2, "levels needs <module>=<level>"},
        {"levels QUEUE", 2, "bad module level 'QUEUE'"},
        {"levels 13=1", 2, "bad module level '13=1'"},
        {"levels NOPE=1", 2, "bad module level 'NOPE=1'"},
        {"levels 0=256", 2, "bad module level '0=256'"},
        {"levels 0=-1", 2, "bad module level '0=-1'"},
        {"levels 'VARPEN= 4'", 2, "bad module level 'VARPEN= 4'"},
        {"levels 'VARPEN=+4'", 2, "bad module level 'VARPEN=+4'"},
        {"levels ' 4=1'", 2, "bad module level ' 4=1'"},
        {"levels '0=4 '", 2, "bad module level '0=4 '"},
        {"--version", 0, "qlx_smconf " QLX_VERSION "\n"},
        // Each command's own usage, and options as getopt takes them.
        {"show --help", 0, "usage: qlx_smconf show\n"},
        {"get --help", 0, "usage: qlx_smconf get <section> <key>\n"},
        {"set -h", 0, "usage: qlx_smconf set <section> <key> <value>\n"},
        {"set --help", 0, "usage: qlx_smconf set <section> <key> <value>\n"},
        {"levels --help", 0, "usage: qlx_smconf levels <module>=<level>"},
        {"log --help", 0, "usage: qlx_smconf log [-f] [-m <module>]..."},
        {"show -q", 2, "unknown show option '-q'"},
        {"get --frob general k", 2, "unknown get option '--frob'"},
        {"get -- general", 2, "get needs <section> <key>"},
    });
}

TEST_F(SmconfTest, UsageErrorsPrintAShortUsageLine) {
    // Four ways to a usage error: no command, an unknown one, too few operands, and an operand
    // with a bad value. Each must give the short form.
    for (const char *args : {"", "frobnicate", "get general", "levels 'VARPEN= 4'"}) {
        ToolRun r = Smconf(args);
        EXPECT_EQ(r.exit_code, 2) << args;
        // The reason, one usage line and the pointer to the help; not the help.
        EXPECT_EQ(3u, std::count(r.out.begin(), r.out.end(), '\n')) << args << "\n" << r.out;
        EXPECT_NE(r.out.find("usage: qlx_smconf "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("qlx_smconf --help"), std::string::npos) << r.out;
    }
    // The usage line is the one of the command that went wrong.
    EXPECT_NE(Smconf("get general").out.find("\nusage: qlx_smconf get <section> <key>\n"), std::string::npos);
}

// The values the library itself reads are checked before they are written:
// one it would misread or refuse is not stored.
TEST_F(SmconfTest, SetChecksTheValuesTheLibraryReads) {
    // A valid file to start from. Its 128 is none of the values tried below, so a refused value
    // that was stored after all shows up as a difference.
    const std::string before = IniText("general", "ThreadStackSize", "128");
    // The refused values sit just outside the limits and the good ones further down just inside:
    // 4194304 against 4194303 for the stack size, 14 levels against 13, level 256 against 255, and
    // a load list value of 30 characters against one of 29. The row in other letter case shows
    // that section and key are matched without regard to case, while the message keeps the usual
    // spelling.
    struct Case {
        const char *args;
        int exit_code;
        const char *text;  // in the output
    } cases[] = {
        {"general ThreadStackSize abc", 2, "ThreadStackSize must be"},
        {"general ThreadStackSize 512KB", 2, "ThreadStackSize must be"},
        {"general ThreadStackSize ' 512'", 2, "ThreadStackSize must be"},
        {"general ThreadStackSize -1", 2, "ThreadStackSize must be"},
        {"general ThreadStackSize 0", 2, "ThreadStackSize must be"},
        {"general ThreadStackSize 4194304", 2, "ThreadStackSize must be"},
        {"GENERAL threadstacksize abc", 2, "ThreadStackSize must be"},
        {"general DebugLevels 1,2,x", 2, "DebugLevels must be"},
        {"general DebugLevels 1,,2", 2, "DebugLevels must be"},
        {"general DebugLevels 256", 2, "DebugLevels must be"},
        {"general DebugLevels ''", 2, "DebugLevels must be"},
        {"general DebugLevels '1, 2'", 2, "DebugLevels must be"},
        {"general DebugLevels 1,2,3,4,5,6,7,8,9,10,11,12,13,14", 2, "DebugLevels must be"},
        {"loadvils vil9 x.so", 2, "loadvils keys are vil0 to vil8"},
        {"loadvils other x.so", 2, "loadvils keys are vil0 to vil8"},
        {"loadvils vil0 ''", 2, "a load list value must be"},
        {"loadvils vil0 123456789012345678901234567890", 2, "a load list value must be"},
        {"loadvils vil0 ' x.so'", 2, "a load list value must be"},
    };
    for (const auto &c : cases) {
        // Written anew for each row, so that a value wrongly stored by one row cannot make the
        // next ones fail too.
        sandbox_.WriteService(before);
        ToolRun r = Smconf(std::string("set ") + c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << c.args << "\n" << r.out;
        EXPECT_EQ(ReadFile(sandbox_.ServiceIni()), before) << c.args;
    }
    // The last entry is a key without a check of its own: any text is taken, blanks included.
    struct Good {
        const char *section, *key, *value;
    } good[] = {
        {"general", "ThreadStackSize", "16"},
        {"general", "ThreadStackSize", "4194303"},
        {"general", "DebugLevels", "0,255,3,3,3,3,3,3,3,3,3,3,3"},
        {"loadvils", "vil8", "12345678901234567890123456789"},
        {"general", "Other", "anything at all"},
    };
    for (const auto &g : good) {
        // Starting from an empty file, `set` has to add the section as well as the key, and the
        // whole file can be compared with the one entry.
        sandbox_.WriteService("");
        // The quotes keep a value with blanks, such as "anything at all", together as one operand.
        ToolRun r = Smconf(std::string("set ") + g.section + " " + g.key + " '" + g.value + "'");
        EXPECT_EQ(r.exit_code, 0) << g.key << " " << g.value << "\n" << r.out;
        EXPECT_EQ(ReadFile(sandbox_.ServiceIni()), IniText(g.section, g.key, g.value));
    }
}

// Nothing is read before the arguments are known to be right, and help
// needs no configuration at all.
TEST_F(SmconfTest, ArgumentsAreCheckedBeforeAnyFileIsRead) {
    qlx::test::RemoveFile(qlx::test::RegistrationFile());
    qlx::test::ReadyFatalFallback();
    // Without a registration file, any command that went on to the configuration would complain
    // about it, so the absence of those complaints is the real check. In "levels 0=1 13=1" the
    // first operand is good: all operands must be checked before anything is read, not one at a
    // time as they are applied.
    ExpectOutcomes(
        {
            {"levels --help", 0, "usage: qlx_smconf levels"},
            {"show --help", 0, "usage: qlx_smconf show"},
            {"levels NOPE=1", 2, "bad module level 'NOPE=1'"},
            {"levels 0=1 13=1", 2, "bad module level '13=1'"},
            {"set general ThreadStackSize abc", 2, "ThreadStackSize must be"},
        },
        {"no registration file", "create "});
}

// An operand that begins with '-' stands after "--".
TEST_F(SmconfTest, OperandsAfterDoubleDash) {
    EXPECT_EQ(Smconf("set -- general Other -5").exit_code, 0);
    EXPECT_EQ(ReadFile(sandbox_.ServiceIni()), IniText("general", "Other", "-5"));
    // No operand begins with '-' here, yet `get` must accept the "--" and drop it. The output is
    // the bare value and a line end, fit for use in a script.
    EXPECT_EQ(Smconf("get -- general Other").out, "-5\n");
}

// A registration file that names a directory that is not there: the same
// message and exit code from every command, not "not set" from one and a
// status number from another.
TEST_F(SmconfTest, MissingIniDirectoryTellsOneStory) {
    // Only named, never created. The registration file itself stays present and readable, so the
    // error can only come from the directory it points to.
    const std::string missing = sandbox_.dir() + "/gone";
    qlx::test::WriteFile(qlx::test::RegistrationFile(), "kellmark.storage.inifilepath=" + missing + "\n");
    const std::string story = "qlx_smconf: INI directory " + missing + ": No such file or directory\n";
    for (const char *args : {"get general DebugLevels", "set general Other 1", "levels 0=1", "show"}) {
        ToolRun r = Smconf(args);
        EXPECT_EQ(r.exit_code, 1) << args << "\n" << r.out;
        // Searched for rather than compared whole, which leaves a command free to print other
        // lines around the message.
        EXPECT_NE(r.out.find(story), std::string::npos) << args << "\n" << r.out;
        EXPECT_EQ(r.out.find("not set"), std::string::npos) << args << "\n" << r.out;
    }
    // The writing commands, `set` and `levels`, must not create the directory on their way to
    // failing.
    EXPECT_FALSE(qlx::test::FileExists(missing));
}

// A file that is there but cannot be read is reported with the system's
// reason, never as a missing file or an unset value.
TEST_F(SmconfTest, UnreadableFilesAreReportedAsSuch) {
    // Readable by whoever runs the tool (nobody, when the tests run as root).
    chmod(sandbox_.dir().c_str(), 0755);
    // Both INI files get real content, so a row fails to read its file because of the mode and not
    // because the file or value is absent.
    sandbox_.WriteService(IniText("general", "DebugLevels", "1,2,3"));
    sandbox_.WriteEvents(IniText("ravune_x", "k", "v"));
    // Each row takes the permissions from one file and leaves the others alone, so the message has
    // to name that very file. `show` has two rows for each INI file because a row checks a single
    // text: one for the listing, one for the message.
    struct Case {
        std::string file;  // made unreadable
        const char *args;
        std::string text;
    } cases[] = {
        {qlx::test::RegistrationFile(), "get general DebugLevels",
         "qlx_smconf: cannot read " + qlx::test::RegistrationFile() + ": Permission denied\n"},
        {qlx::test::RegistrationFile(), "show",
         "registration file:  " + qlx::test::RegistrationFile() + " (unreadable: Permission denied)\n"},
        {sandbox_.ServiceIni(), "get general DebugLevels",
         "qlx_smconf: cannot read " + sandbox_.ServiceIni() + ": Permission denied\n"},
        {sandbox_.ServiceIni(), "levels 0=1",
         "qlx_smconf: cannot read " + sandbox_.ServiceIni() + ": Permission denied\n"},
        {sandbox_.ServiceIni(), "show",
         "service INI file:   " + sandbox_.ServiceIni() + " (unreadable: Permission denied)\n"},
        // show repeats the reason on standard error, as for the registration file.
        {sandbox_.ServiceIni(), "show",
         "qlx_smconf: cannot read " + sandbox_.ServiceIni() + ": Permission denied\n"},
        {sandbox_.EventsIni(), "show",
         "events INI file:    " + sandbox_.EventsIni() + " (unreadable: Permission denied)\n"},
        {sandbox_.EventsIni(), "show",
         "qlx_smconf: cannot read " + sandbox_.EventsIni() + ": Permission denied\n"},
        {sandbox_.EventsIni(), "get ravune_x k",
         "qlx_smconf: cannot read " + sandbox_.EventsIni() + ": Permission denied\n"},
    };
    for (const auto &c : cases) {
        chmod(c.file.c_str(), 0);
        bool ran = false;
        ToolRun r = qlx::test::RunCommandDenied(QLX_SMCONF, c.args, &ran);
        // Restored before the skip below, which returns from the test at once, and before the next
        // row, which needs this file readable again.
        chmod(c.file.c_str(), 0644);
        if (!ran) GTEST_SKIP() << "no user whom mode 0000 keeps out can run the tool here";
        EXPECT_EQ(r.exit_code, 1) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << c.args << "\n" << r.out;
        // Texts that belong to other states: "(missing)" and "create " to an absent registration
        // file, "not set" to a key without a value.
        for (const char *wrong : {"(missing)", "create ", "not set"})
            EXPECT_EQ(r.out.find(wrong), std::string::npos) << c.args << "\n" << r.out;
    }
}

TEST_F(SmconfTest, MissingRegistrationFileNamesWhatToCreate) {
    qlx::test::RemoveFile(qlx::test::RegistrationFile());
    qlx::test::ReadyFatalFallback();
    // `show` is not in this list: it has a test of its own below, which looks for "(missing)" in
    // the listing.
    for (const char *args : {"get general DebugLevels", "set general Other 1", "levels 0=1"}) {
        ToolRun r = Smconf(args);
        EXPECT_EQ(r.exit_code, 1) << args;
        EXPECT_NE(r.out.find("create " + qlx::test::RegistrationFile()), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("kellmark.storage.inifilepath=<INI directory>"), std::string::npos) << r.out;
    }
}

TEST_F(SmconfTest, ShowResolvesTheConfiguration) {
    // The empty item in "5,,6" is skipped and takes no module's place: QUEUE (0) gets 5, MOR (1)
    // gets 6, and a module past the end of the list, such as VARPEN (12), gets the default 3.
    // `set` would refuse such a list, but one already in the file is still read. The load list has
    // gaps on purpose: only vil2 and vil5 are set, so two entries are counted, listed in key order
    // and shown with "lib" before the name.
    sandbox_.WriteService("[general]\nDebugLevels=5,,6\n[loadvils]\nvil2=two.so\nvil5=five.so\n");
    ToolRun r = Smconf("show");
    // ASSERT, since after a failed run every text check below would fail as well and bury the
    // cause.
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("INI directory:      " + sandbox_.dir()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("service INI file:   " + sandbox_.ServiceIni()), std::string::npos);
    EXPECT_NE(r.out.find("events INI file:    " + sandbox_.EventsIni()), std::string::npos);
    EXPECT_NE(r.out.find("install directory:  " + qlx::test::DefaultInstallDir()), std::string::npos);
    EXPECT_NE(r.out.find("logging directory:  /var/log"), std::string::npos);
    EXPECT_NE(r.out.find("DebugLevels:        5,,6"), std::string::npos);
    EXPECT_NE(r.out.find("   0 QUEUE    5"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   1 MOR      6"), std::string::npos);
    EXPECT_NE(r.out.find("  12 VARPEN   3"), std::string::npos);
    EXPECT_NE(r.out.find("load list:          2 entries\n  libtwo.so\n  libfive.so\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("host probes:        IsCosEsx=0 IsSuse=0"), std::string::npos);
}

TEST_F(SmconfTest, ShowWithoutRegistrationFileFails) {
    qlx::test::RemoveFile(qlx::test::RegistrationFile());
    qlx::test::ReadyFatalFallback();
    ToolRun r = Smconf("show");
    // The listing is printed and the run still counts as failed, so a caller that looks only at
    // the exit code notices.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("(missing)"), std::string::npos) << r.out;
}

TEST_F(SmconfTest, SetAndGetGoThroughThePrivateValues) {
    sandbox_.WriteService("; kept\n[general]\nThreadStackSize=128\n");
    EXPECT_EQ(Smconf("set general ThreadStackSize 512").exit_code, 0);
    // The whole file is compared: the comment line and the section header must survive, and the
    // old value is replaced in place rather than a second line added.
    EXPECT_EQ(ReadFile(sandbox_.ServiceIni()), "; kept\n[general]\nThreadStackSize=512\n");
    ToolRun r = Smconf("get general ThreadStackSize");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "512\n");

    // Sections beginning with "ravune" are read from the events file.
    sandbox_.WriteEvents(IniText("ravune_x", "k", "from-events"));
    // The service file has no such section, so the value can only have come from the events file.
    EXPECT_EQ(Smconf("get ravune_x k").out, "from-events\n");

    // Its own exit code and no number that could pass for a value.
    ToolRun missing = Smconf("get general Nothing");
    EXPECT_EQ(missing.exit_code, 3);
    EXPECT_EQ(missing.out, "qlx_smconf: [general] Nothing is not set in " + sandbox_.ServiceIni() + "\n");

    // A bracket inside the section name. The number of operands is right, so this is not a usage
    // error with exit code 2 but a refused operation with exit code 1.
    ToolRun refused = Smconf("set 'gen[eral' k v");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.out.find("refused"), std::string::npos) << refused.out;
}

TEST_F(SmconfTest, LevelsChangeOnlyTheChosenModules) {
    sandbox_.WriteService(IniText("general", "DebugLevels", "1,2,3"));
    // Modules are given by name in either case or by number, in no particular order. The stored
    // 1,2,3 is first filled up with 3s to 13 levels; then VARPEN (12) becomes 9, MOR (1) becomes 0
    // and module 4 becomes 255. QUEUE keeps its 1 and module 2 its 3.
    ToolRun r = Smconf("levels VARPEN=9 mor=0 4=255");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "DebugLevels=1,0,3,3,255,3,3,3,3,3,3,3,9\n");
    EXPECT_EQ(ReadFile(sandbox_.ServiceIni()),
              IniText("general", "DebugLevels", "1,0,3,3,255,3,3,3,3,3,3,3,9"));
}

TEST_F(SmconfTest, LevelsWithoutAValueStartFromTheDefaults) {
    // This test stores no DebugLevels beforehand, so all 13 levels begin at 3 and only the first
    // changes. The exact comparison below also shows that an unset value is no cause for a
    // message.
    ToolRun r = Smconf("levels 0=7");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "DebugLevels=7,3,3,3,3,3,3,3,3,3,3,3,3\n");
}

}  // namespace
