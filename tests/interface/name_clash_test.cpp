// A program that defines an object under one of the library's exported
// names (mask, mutex, events, installpath) takes the name's place: the
// library's references bind to the program's object. The library must find
// that out at the first call of each family that relies on the object, say
// so in one line on standard error, refuse that family with its failure
// code, and leave the program's object as it was; the other families work.
// A program that only uses the names (copy relocations of the library's
// objects) must see no difference at all.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "common/command.h"
#include "common/config_files.h"
#include "common/test_files.h"

namespace {

using qlx::test::RunCommand;
using qlx::test::ShellQuoted;

std::string Program(const std::string &name) {
    return std::string(QLX_NAME_CLASH_DIR) + "/" + name;
}

// The "call=result" lines of the program's output (the event map's last
// line of a read has no line end, so a result may follow it on its line).
std::map<std::string, std::string> Results(const std::string &out) {
    static const std::regex kResult("([A-Za-z]+)=(-?[0-9]+)$");
    std::map<std::string, std::string> results;
    std::istringstream lines(out);
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
        if (!std::regex_search(line, m, kResult)) continue;
        std::string &all = results[m[1]];
        all += (all.empty() ? "" : ",") + m[2].str();
    }
    return results;
}

size_t ClashLines(const std::string &out, const std::string &name) {
    const std::string line = "libqlx_sm_queue: '" + name + "' is bound to an object of 64 bytes in ";
    size_t n = 0;
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
    return n;
}

// What each family's first calls give when nothing clashes.
const std::map<std::string, std::string> kWorking = {
    {"DebugToggle", "0"},       {"GetDebugState", "1"},        {"GetDebugMask", "4"},
    {"QueueInit", "0"},         {"InsertEventinQueue", "0,1"}, {"readQEventMaps", "0"},
    {"getNumberofEvents", "1"}, {"freeEventMaps", "0"},        {"GetInstallPath", "0"},
    {"DebugExit", "0"},         {"DirectPrint", "0"},
};

struct Clash {
    const char *name;
    // The calls that differ from kWorking, with their results.
    std::map<std::string, std::string> refused;
    size_t lines;  // one for each refusing family
};

const std::map<std::string, std::string> kLogRefused = {
    {"DebugToggle", "-1"}, {"GetDebugState", "0"},   {"GetDebugMask", "-1"},
    {"QueueInit", "-1"},   {"GetInstallPath", "-1"}, {"DebugExit", "-1"},
};

const Clash kClashes[] = {
    {"mask", kLogRefused, 3},
    {"mutex", kLogRefused, 3},
    {"events",
     {{"InsertEventinQueue", "-1,-1"},
      {"readQEventMaps", "-1"},
      {"getNumberofEvents", "-1"},
      {"freeEventMaps", "-1"}},
     1},
    {"installpath", {{"GetInstallPath", "-1"}}, 1},
};

class NameClash : public ::testing::Test {
protected:
    qlx::test::IniSandbox sandbox_;
    qlx::test::TempDir logs_;
};

// A clashing program's run: the family refused, with its one line, and the
// program's object intact.
void ExpectRefused(const Clash &c, const qlx::test::CommandRun &r) {
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::map<std::string, std::string> expected = kWorking;
    for (const auto &refused : c.refused) expected[refused.first] = refused.second;
    EXPECT_EQ(Results(r.out), expected) << r.out;
    EXPECT_EQ(ClashLines(r.out, c.name), c.lines) << r.out;
    EXPECT_NE(r.out.find("a program must not define the names the library exports"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("clashing object: intact\n"), std::string::npos) << r.out;
}

// The programs are built twice: with the GNU symbol hash table and with
// only the SysV one, which the library reads then.
constexpr const char *kHashStyles[] = {"", "_sysv"};

TEST_F(NameClash, EachFamilyRefusesAForeignObjectAndLeavesItAlone) {
    for (const char *style : kHashStyles) {
        for (const Clash &c : kClashes) {
            SCOPED_TRACE(std::string(c.name) + style);
            ExpectRefused(c, RunCommand(Program(std::string("name_clash_") + c.name + style),
                                        ShellQuoted(logs_.path())));
        }
    }
}

TEST_F(NameClash, ProgramsThatOnlyUseTheNamesSeeNoDifference) {
    for (const char *style : kHashStyles) {
        SCOPED_TRACE(std::string("name_clash_none") + style);
        const qlx::test::CommandRun r =
            RunCommand(Program(std::string("name_clash_none") + style), ShellQuoted(logs_.path()));
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(Results(r.out), kWorking) << r.out;
        EXPECT_EQ(r.out.find("libqlx_sm_queue:"), std::string::npos) << r.out;
        EXPECT_NE(qlx::test::ReadFile(logs_.file("pelmora.log")).find("QUEUE: inline level test passed\n"),
                  std::string::npos);
    }
}

// The README's example, with a user's file that defines the object: it used
// to die with SIGSEGV (mask) or run on over a program object the library had
// overwritten. Now it ends normally: without a log when the log's objects
// clash, with one otherwise.
TEST_F(NameClash, TheReadmeExampleEndsNormally) {
    for (const Clash &c : kClashes) {
        const qlx::test::CommandRun r =
            RunCommand(Program(std::string("readme_clash_") + c.name), ShellQuoted(logs_.file(c.name)));
        const bool log_refused = c.refused.count("DebugToggle") != 0;
        EXPECT_EQ(r.exit_code, log_refused ? 1 : 0) << c.name << "\n" << r.out;
        EXPECT_EQ(r.out.find("cannot open the log file") != std::string::npos, log_refused) << r.out;
        EXPECT_EQ(ClashLines(r.out, c.name), log_refused ? 1u : 0u) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find("clashing object: intact\n"), std::string::npos) << c.name << "\n" << r.out;
    }
}

}  // namespace
