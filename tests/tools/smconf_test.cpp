// The operator tool end to end: it runs as its own process against the
// sandbox root and goes through the library's own operations.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "common/config_files.h"
#include "common/test_files.h"

namespace {

using qlx::test::IniSandbox;
using qlx::test::IniText;
using qlx::test::ReadFile;

struct ToolRun {
    int exit_code;
    std::string out;  // standard output and standard error
};

// The tool's path in single quotes for the shell: a build tree may lie in a
// path with white space or other characters the shell would split on.
std::string ShellQuoted(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

ToolRun Smconf(const std::string &args) {
    std::string cmd = ShellQuoted(QLX_SMCONF) + " " + args + " 2>&1";
    ToolRun r{-1, ""};
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int status = pclose(p);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class SmconfTest : public ::testing::Test {
protected:
    IniSandbox sandbox_;
};

TEST_F(SmconfTest, HelpAndBadArgumentsHaveTheirExitCodes) {
    struct Case {
        const char *args;
        int exit_code;
        const char *text;
    } cases[] = {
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
    };
    for (const auto &c : cases) {
        ToolRun r = Smconf(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << c.args << "\n" << r.out;
    }
}

TEST_F(SmconfTest, ShowResolvesTheConfiguration) {
    sandbox_.WriteService("[general]\nDebugLevels=5,,6\n[loadvils]\nvil2=two.so\nvil5=five.so\n");
    ToolRun r = Smconf("show");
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
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("(missing)"), std::string::npos) << r.out;
}

TEST_F(SmconfTest, SetAndGetGoThroughThePrivateValues) {
    sandbox_.WriteService("; kept\n[general]\nThreadStackSize=128\n");
    EXPECT_EQ(Smconf("set general ThreadStackSize 512").exit_code, 0);
    EXPECT_EQ(ReadFile(sandbox_.ServiceIni()), "; kept\n[general]\nThreadStackSize=512\n");
    ToolRun r = Smconf("get general ThreadStackSize");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "512\n");

    // Sections beginning with "ravune" are read from the events file.
    sandbox_.WriteEvents(IniText("ravune_x", "k", "from-events"));
    EXPECT_EQ(Smconf("get ravune_x k").out, "from-events\n");

    ToolRun missing = Smconf("get general Nothing");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.out.find("not set"), std::string::npos) << missing.out;

    ToolRun refused = Smconf("set 'gen[eral' k v");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.out.find("refused"), std::string::npos) << refused.out;
}

TEST_F(SmconfTest, LevelsChangeOnlyTheChosenModules) {
    sandbox_.WriteService(IniText("general", "DebugLevels", "1,2,3"));
    ToolRun r = Smconf("levels VARPEN=9 mor=0 4=255");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "DebugLevels=1,0,3,3,255,3,3,3,3,3,3,3,9\n");
    EXPECT_EQ(ReadFile(sandbox_.ServiceIni()),
              IniText("general", "DebugLevels", "1,0,3,3,255,3,3,3,3,3,3,3,9"));
}

TEST_F(SmconfTest, LevelsWithoutAValueStartFromTheDefaults) {
    ToolRun r = Smconf("levels 0=7");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "DebugLevels=7,3,3,3,3,3,3,3,3,3,3,3,3\n");
}

}  // namespace
