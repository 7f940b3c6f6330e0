// A process killed while it logs loses no line whose print had returned:
// each such line is in the file, whole, with its prefix and newline.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "common/killed_child.h"
#include "common/log_fixture.h"
#include "qlx_log.h"

namespace qlx::test {
namespace {

constexpr int kRounds = 25;

// The message of line i: its number and a payload whose length varies, now
// and then longer than a stream buffer, so that a line reaches the file in
// more than one write.
std::string Message(uint32_t i) {
    size_t length = i % 97 == 0 ? 9000 : (i * 37) % 300;
    std::string payload(length, static_cast<char>('a' + i % 26));
    return "line " + std::to_string(i) + " " + payload + " end";
}

// The whole line of a print under module type 0 without its thread and time.
std::string Expected(uint32_t i) {
    return "QUEUE: " + Message(i);
}

bool HasPrefix(const std::string &line) {
    static const std::regex prefix(R"(^\(T:[0-9A-F]{8,}\)\[\d\d-\d\d \d\d:\d\d:\d\d:000\] )");
    return std::regex_search(line, prefix);
}

void Logger(const KilledChild::Report &report) {
    for (uint32_t i = 0;; ++i) {
        DebugPrint2(0, 1, "%s", Message(i).c_str());
        report(i);
    }
}

TEST(LogKill, EveryReturnedLineIsInTheFileWhole) {
    std::uniform_int_distribution<long> moment(0, 20000);
    size_t checked = 0, cut = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        LogCapture log;
        KilledChild child(Logger);
        ASSERT_TRUE(child.WaitForRecords(1));
        ASSERT_TRUE(child.KillAfter(std::chrono::microseconds(moment(KillMomentRandom()))));
        const auto &returned = child.records();
        for (size_t i = 0; i < returned.size(); ++i) ASSERT_EQ(i, returned[i]);

        const std::string text = ReadFile(log.path());
        const std::vector<std::string> lines = SplitLines(text);
        ASSERT_GE(lines.size(), returned.size());
        for (uint32_t i = 0; i < returned.size(); ++i) {
            ASSERT_TRUE(HasPrefix(lines[i])) << "line " << i << ": " << lines[i].substr(0, 80);
            ASSERT_EQ(Expected(i), StripLogPrefix(lines[i])) << "line " << i;
        }
        // After them at most the next line, whose print had not returned: it
        // may be whole or cut, but nothing else is there.
        ASSERT_LE(lines.size(), returned.size() + 1);
        const bool ends_whole = !text.empty() && text.back() == '\n';
        checked += returned.size();
        cut += !ends_whole;
        if (lines.size() == returned.size()) {
            EXPECT_TRUE(returned.empty() || ends_whole);
        } else if (ends_whole) {
            EXPECT_TRUE(HasPrefix(lines.back()));
            EXPECT_EQ(Expected(static_cast<uint32_t>(returned.size())), StripLogPrefix(lines.back()));
        } else {
            const std::string &cut = lines.back();
            if (HasPrefix(cut)) {
                EXPECT_EQ(0u, Expected(static_cast<uint32_t>(returned.size())).find(StripLogPrefix(cut)));
            } else {
                // Cut inside the prefix: what is there is its start.
                const size_t n = std::min(cut.size(), size_t{3});
                EXPECT_EQ(0, cut.compare(0, n, "(T:", n)) << cut;
            }
        }
    }
    std::printf("%zu returned lines checked in %d rounds, %zu files ended in a cut line\n", checked, kRounds,
                cut);
}

// Several threads print at once, so that their lines are written in
// batches; each reports its line after its print returned. Record: the
// thread in the top byte, the line number below.
constexpr uint32_t kKillThreads = 6;

std::string ThreadMessage(uint32_t t, uint32_t i) {
    return "t" + std::to_string(t) + " " + Message(i);
}

void ThreadedLogger(const KilledChild::Report &report) {
    std::vector<std::thread> threads;
    threads.reserve(kKillThreads);
    for (uint32_t t = 0; t < kKillThreads; ++t) {
        threads.emplace_back([&report, t] {
            for (uint32_t i = 0; i < (1u << 24); ++i) {
                DebugPrint2(0, 1, "%s", ThreadMessage(t, i).c_str());
                report(t << 24 | i);
            }
        });
    }
    for (auto &t : threads) t.join();
}

TEST(LogKill, EveryReturnedLineOfThreadsPrintingTogetherIsInTheFileWhole) {
    std::uniform_int_distribution<long> moment(0, 20000);
    size_t checked = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        LogCapture log;
        KilledChild child(ThreadedLogger);
        ASSERT_TRUE(child.WaitForRecords(kKillThreads));
        ASSERT_TRUE(child.KillAfter(std::chrono::microseconds(moment(KillMomentRandom()))));

        const std::string text = ReadFile(log.path());
        const std::vector<std::string> lines = SplitLines(text);
        std::set<std::string> whole;
        for (size_t i = 0; i < lines.size(); ++i) {
            // Only the last write(2) may have been cut by the kill, and only
            // its last line can then be torn.
            const bool last = i + 1 == lines.size();
            if (last && text.back() != '\n') break;
            ASSERT_TRUE(HasPrefix(lines[i])) << "line " << i << ": " << lines[i].substr(0, 80);
            ASSERT_TRUE(whole.insert(StripLogPrefix(lines[i])).second)
                << "doubled: " << lines[i].substr(0, 80);
        }
        for (uint32_t record : child.records()) {
            const std::string expected = "QUEUE: " + ThreadMessage(record >> 24, record & 0xFFFFFF);
            ASSERT_EQ(whole.count(expected), 1u) << "a returned line is missing: " << expected.substr(0, 80);
        }
        checked += child.records().size();
    }
    std::printf("%zu returned lines of %u threads checked in %d rounds\n", checked, kKillThreads, kRounds);
}

// A process that shares the log with this one is killed while it writes
// long lines: its last line may be cut anywhere, but this process's lines
// start on lines of their own, also the first one after the fragment, and
// every line whose print had returned is whole. The survivor prints while
// the other writes, stops, the other is killed, and the survivor prints
// again. Either may write ordinary or fatal lines: a fatal line longer
// than a stream's buffer is written whole too, and mended after the other.
struct Writers {
    bool killed_fatal;
    bool survivor_fatal;
};

// The line `text` of module type 0 as the print of its kind writes it, and
// the test whether a line of the file is one.
void PrintOfKind(bool fatal, const char *format, uint32_t i, const char *text = "") {
    if (fatal) {
        FatalErrorPrint(0, format, i, text);
    } else {
        DebugPrint2(0, 1, format, i, text);
    }
}

bool IsLineOfKind(bool fatal, const std::string &line, const std::string &message) {
    if (fatal) return line == "FATAL ERROR in QUEUE: " + message;
    return HasPrefix(line) && StripLogPrefix(line) == "QUEUE: " + message;
}

TEST(LogKill, ASurvivorsLinesNeverJoinAKilledProcesssFragment) {
    std::uniform_int_distribution<long> moment(0, 5000);
    const std::string long_text(19000, 'k');
    for (const Writers &w :
         {Writers{false, false}, Writers{true, false}, Writers{false, true}, Writers{true, true}}) {
        SCOPED_TRACE(std::string("killed writes ") + (w.killed_fatal ? "fatal" : "ordinary") +
                     " lines, the survivor " + (w.survivor_fatal ? "fatal" : "ordinary") + " lines");
        size_t fragments = 0;
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            LogCapture log;
            KilledChild child([&long_text, &w](const KilledChild::Report &report) {
                // A descriptor of its own, as another process has: off and on
                // again (the file is held by the test, so it is not emptied).
                DebugToggle();
                DebugToggle();
                for (uint32_t i = 0;; ++i) {
                    PrintOfKind(w.killed_fatal, "other %u %s", i, long_text.c_str());
                    report(i);
                }
            });
            ASSERT_TRUE(child.WaitForRecords(1));
            uint32_t survivor_lines = 0;
            std::thread survivor([&survivor_lines, &w] {
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3);
                while (std::chrono::steady_clock::now() < end)
                    PrintOfKind(w.survivor_fatal, "survivor %u%s", survivor_lines++);
            });
            survivor.join();
            ASSERT_TRUE(child.KillAfter(std::chrono::microseconds(moment(KillMomentRandom()))));
            for (int i = 0; i < 3; ++i) PrintOfKind(w.survivor_fatal, "survivor %u%s", survivor_lines++);

            std::set<uint32_t> seen, others;
            bool fragment = false;
            for (const std::string &line : log.Lines()) {
                const size_t at = line.find("survivor ");
                if (at != std::string::npos) {
                    const std::string number = line.substr(at + 9);
                    ASSERT_TRUE(IsLineOfKind(w.survivor_fatal, line, "survivor " + number))
                        << "joined to another line: " << line.substr(0, 80) << " ... "
                        << line.substr(line.size() - std::min<size_t>(line.size(), 80));
                    seen.insert(static_cast<uint32_t>(std::stoul(number)));
                    continue;
                }
                const size_t other_at = line.find("other ");
                if (other_at != std::string::npos) {
                    const std::string number =
                        line.substr(other_at + 6, line.find(' ', other_at + 6) - other_at - 6);
                    if (IsLineOfKind(w.killed_fatal, line, "other " + number + " " + long_text)) {
                        others.insert(static_cast<uint32_t>(std::stoul(number)));
                        continue;  // a whole line of the other process
                    }
                }
                ASSERT_FALSE(fragment) << "a second cut line: " << line.substr(0, 80);
                fragment = true;  // the one the kill cut
            }
            EXPECT_EQ(seen.size(), survivor_lines) << "survivor's lines lost or joined";
            for (uint32_t record : child.records())
                ASSERT_EQ(others.count(record), 1u)
                    << "the other's returned line " << record << " is not whole";
            fragments += fragment;
        }
        std::printf("%zu of %d rounds left a cut line of the killed process\n", fragments, kRounds);
    }
}

}  // namespace
}  // namespace qlx::test
