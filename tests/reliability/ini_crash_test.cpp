// An INI writer killed at random moments never leaves a damaged file: the
// file always parses, every line but the one written is intact byte for
// byte, and the value is the old or the new one, never a mix.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/killed_child.h"
#include "common/test_files.h"
#include "varnex.h"

namespace qlx::test {
namespace {

using std::chrono::microseconds;
using std::chrono::steady_clock;

constexpr uint32_t kWriteFailed = 0xFFFFFFFFu;
constexpr int kRounds = 300;
constexpr auto kBudget = std::chrono::seconds(15);

// Two values of different lengths, so that a mix or a cut shows.
const std::string kShort = "old-value";
const std::string kLong = std::string(200, 'N') + "-end";

// The file as it stands before the first write: comments of both kinds,
// blank lines, names in other letter case and a key of the same name in
// another section. Line kKeyLine is the only one that may change.
const std::vector<std::string> kOriginal = {
    "; service settings",
    "# written by the installer",
    "",
    "[general]",
    "DebugLevels=3,3,3",
    "ThreadStackSize = 256",
    "",
    "[Main]",
    "before=first value",
    "key=" + kShort,
    "after = two words here ",
    "; trailing comment inside the section",
    "[other]",
    "key=value of another section",
};
constexpr size_t kKeyLine = 9;

struct OtherValue {
    const char *section;
    const char *key;
    const char *value;
};
const OtherValue kOthers[] = {
    {"general", "DebugLevels", "3,3,3"},
    {"general", "ThreadStackSize", "256"},
    {"main", "before", "first value"},
    {"main", "after", "two words here"},
    {"other", "key", "value of another section"},
};

std::string Joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const auto &l : lines) text += l + "\n";
    return text;
}

std::string Trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::string Read(const std::string &path, const char *section, const char *key) {
    char value[512] = {0};
    uint32_t size = sizeof value;
    int32_t rc = SMReadINIPathFileValue(section, key, 1, value, &size, "", 0, path.c_str(), 1);
    return rc == 0 ? std::string(value) : "<rc " + std::to_string(rc) + ">";
}

// The value that the child's write number k stores: it alternates, starting
// with the one the file does not hold.
const std::string &ValueOfWrite(uint32_t k, const std::string &before) {
    const std::string &other = before == kShort ? kLong : kShort;
    return k % 2 == 0 ? other : before;
}

int32_t Write(const std::string &path, const std::string &value) {
    return SMWriteINIPathFileValue("main", "key", 1, value.c_str(), static_cast<uint32_t>(value.size() + 1),
                                   path.c_str(), 1);
}

// The child: writes the alternating values for ever, reporting the number of
// each write that returned.
std::function<void(const KilledChild::Report &)> Writer(const std::string &path, const std::string &before) {
    return [path, before](const KilledChild::Report &report) {
        for (uint32_t k = 0;; ++k) report(Write(path, ValueOfWrite(k, before)) == 0 ? k : kWriteFailed);
    };
}

// Checks the file after a kill; the value in it, or "" when it is damaged.
std::string CheckFile(const std::string &path) {
    const std::string text = ReadFile(path);
    EXPECT_FALSE(text.empty()) << "the INI file is gone or empty";
    EXPECT_EQ('\n', text.empty() ? 0 : text.back());
    const std::vector<std::string> lines = SplitLines(text);
    EXPECT_EQ(kOriginal.size(), lines.size()) << text;
    if (lines.size() != kOriginal.size()) return "";
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == kKeyLine) continue;
        EXPECT_EQ(kOriginal[i], lines[i]) << "line " << i;
    }
    const std::string &line = lines[kKeyLine];
    size_t eq = line.find('=');
    EXPECT_NE(std::string::npos, eq) << line;
    if (eq == std::string::npos) return "";
    EXPECT_EQ("key", Trim(line.substr(0, eq)));
    const std::string value = Trim(line.substr(eq + 1));
    EXPECT_TRUE(value == kShort || value == kLong) << "a mixed value: " << value;
    // The support library reads the same file, not a leftover beside it.
    EXPECT_EQ(value, Read(path, "main", "key"));
    for (const auto &o : kOthers) EXPECT_EQ(o.value, Read(path, o.section, o.key)) << o.key;
    return value;
}

// Files in the directory other than the INI file and its lock file.
std::set<std::string> Leftovers(const std::string &dir) {
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != ".." && n != "stsvc.ini" && n != "stsvc.ini.lock") names.insert(n);
        }
        closedir(d);
    }
    return names;
}

TEST(IniCrash, KilledWriterLeavesTheOldOrTheNewFile) {
    TempDir dir;
    const std::string path = dir.file("stsvc.ini");
    WriteFile(path, Joined(kOriginal));
    ASSERT_EQ(kShort, CheckFile(path));

    // The mean time of one write, so that the kill moments spread over
    // whole writes: the child writes for a while on its own first.
    microseconds per_write{0};
    {
        KilledChild child(Writer(path, kShort));
        ASSERT_TRUE(child.WaitForRecords(1));
        auto start = steady_clock::now();
        ASSERT_TRUE(child.KillAfter(std::chrono::milliseconds(200)));
        ASSERT_FALSE(child.records().empty());
        for (uint32_t r : child.records()) ASSERT_NE(kWriteFailed, r) << "a write failed";
        per_write = std::chrono::duration_cast<microseconds>(steady_clock::now() - start) /
                    static_cast<long>(child.records().size());
    }
    std::string before = CheckFile(path);
    ASSERT_FALSE(before.empty());

    std::uniform_int_distribution<long> moment(0, 3 * std::max<long>(per_write.count(), 50));
    const auto deadline = steady_clock::now() + kBudget;
    int rounds = 0;
    size_t most_leftovers = 0;
    for (; rounds < kRounds && steady_clock::now() < deadline; ++rounds) {
        SCOPED_TRACE("round " + std::to_string(rounds));
        KilledChild child(Writer(path, before));
        child.KillAfter(microseconds(moment(KillMomentRandom())));
        const auto &done = child.records();
        for (uint32_t r : done) ASSERT_NE(kWriteFailed, r) << "a write failed";

        // Writes 0 .. n-1 returned; write n may have completed unreported.
        const uint32_t n = static_cast<uint32_t>(done.size());
        const std::string &old_value = n == 0 ? before : ValueOfWrite(n - 1, before);
        const std::string &new_value = ValueOfWrite(n, before);
        const std::string now = CheckFile(path);
        ASSERT_FALSE(now.empty());
        ASSERT_TRUE(now == old_value || now == new_value) << "after " << n << " writes";
        before = now;
        most_leftovers = std::max(most_leftovers, Leftovers(dir.path()).size());
        if (HasFailure()) break;
    }
    RecordProperty("rounds", rounds);
    RecordProperty("most_leftover_files", static_cast<int>(most_leftovers));
    std::printf("%d rounds, about %ld us per write, at most %zu leftover files\n", rounds,
                static_cast<long>(per_write.count()), most_leftovers);

    // A writer after all the kills still works on the real file.
    const std::string &last = before == kShort ? kLong : kShort;
    ASSERT_EQ(0, Write(path, last));
    EXPECT_EQ(last, CheckFile(path));
}

// What a killed writer leaves beside the file (a half-written copy under a
// temporary name) is never read as the file, and the next writer replaces
// the file cleanly whatever that leftover holds.
TEST(IniCrash, LeftoverBesideTheFileIsNeverTakenForIt) {
    TempDir dir;
    const std::string path = dir.file("stsvc.ini");
    WriteFile(path, Joined(kOriginal));
    const std::string half = "[Main]\nkey=" + kLong.substr(0, 50);  // cut inside the value
    for (const char *suffix : {".tmp", ".new", ".temp", "~", ".bak", ".swp"}) WriteFile(path + suffix, half);
    EXPECT_EQ(kShort, CheckFile(path));
    ASSERT_EQ(0, Write(path, kLong));
    EXPECT_EQ(kLong, CheckFile(path));
    ASSERT_EQ(0, Write(path, kShort));
    EXPECT_EQ(kShort, CheckFile(path));
}

}  // namespace
}  // namespace qlx::test
