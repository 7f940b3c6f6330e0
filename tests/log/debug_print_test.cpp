// Filtered and unfiltered prints: levels, tags, the newline rule and the
// line prefix.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/fault_injection.h"
#include "common/log_fixture.h"
#include "common/test_files.h"
#include "qlx_debug_levels.h"
#include "qlx_log.h"
#include "varnex.h"

namespace {

using qlx::test::LogTest;

// The log starts empty again ("w" on every switch-on).
void Reopen() {
    DebugToggle();
    DebugToggle();
}

void SetAllLevels(uint8_t level) {
    uint8_t levels[QLX_MODULE_COUNT];
    for (auto &l : levels) l = level;
    SetDebugMask(levels);
}

std::string ThreadField() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "(T:%08lX)", static_cast<unsigned long>(pthread_self()));
    return buf;
}

TEST(ModuleName, TagsOfEveryModuleType) {
    const char *expected[] = {"QUEUE",  "MOR",     "TEK", "BRANOX", "KELTUR", "PASMIN", "ZORT",
                              "FENBUR", "FENEBUR", "QIM", "NAV",    "TOLMEX", "VARPEN"};
    for (uint32_t t = 0; t < QLX_MODULE_COUNT; ++t) EXPECT_STREQ(GetModuleName(t), expected[t]) << t;
    for (uint32_t t : {13u, 14u, 255u, 0x80000000u, 0xFFFFFFFFu})
        EXPECT_STREQ(GetModuleName(t), "UNKNOWN") << t;
    EXPECT_EQ(GetModuleName(3), GetModuleName(3));  // constant texts
}

// The named module types of qlx_log.h are the numbers of their tags, and the
// named levels keep the numbers callers have always passed.
TEST(ModuleName, NamedConstantsAreTheModuleTypesOfTheirTags) {
    const struct {
        uint32_t module;
        const char *tag;
    } modules[] = {
        {QLX_MODULE_QUEUE, "QUEUE"},   {QLX_MODULE_MOR, "MOR"},       {QLX_MODULE_TEK, "TEK"},
        {QLX_MODULE_BRANOX, "BRANOX"}, {QLX_MODULE_KELTUR, "KELTUR"}, {QLX_MODULE_PASMIN, "PASMIN"},
        {QLX_MODULE_ZORT, "ZORT"},     {QLX_MODULE_FENBUR, "FENBUR"}, {QLX_MODULE_FENEBUR, "FENEBUR"},
        {QLX_MODULE_QIM, "QIM"},       {QLX_MODULE_NAV, "NAV"},       {QLX_MODULE_TOLMEX, "TOLMEX"},
        {QLX_MODULE_VARPEN, "VARPEN"},
    };
    uint32_t expected_type = 0;
    for (const auto &m : modules) {
        EXPECT_EQ(m.module, expected_type++) << m.tag;
        EXPECT_STREQ(GetModuleName(m.module), m.tag);
    }
    EXPECT_EQ(expected_type, static_cast<uint32_t>(QLX_MODULE_COUNT));
    const uint32_t levels[] = {QLX_LEVEL_CRITICAL, QLX_LEVEL_ERROR, QLX_LEVEL_INFO, QLX_LEVEL_DEBUG};
    for (uint32_t l = 0; l < 4; ++l) EXPECT_EQ(levels[l], l);
    EXPECT_EQ(QLX_LEVEL_DEBUG, static_cast<uint32_t>(QLX_DEFAULT_DEBUG_LEVEL));
}

TEST_F(LogTest, LevelsFilterPerModule) {
    uint8_t levels[QLX_MODULE_COUNT];
    for (auto &l : levels) l = 3;
    levels[2] = 0;
    levels[5] = 255;
    SetDebugMask(levels);
    struct Case {
        uint32_t module, level;
        bool written;
    };
    const Case cases[] = {
        {0, 0, true},   {0, 3, true},    {0, 4, false},          {2, 0, true},           {2, 1, false},
        {5, 255, true}, {5, 256, false}, {5, 0xFFFFFFFF, false}, {12, 3, true},          {12, 4, false},
        {13, 0, true},  {13, 1, false},  {0xFFFFFFFF, 0, true},  {0xFFFFFFFF, 3, false},
    };
    std::vector<std::string> expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        DebugPrint2(c.module, c.level, "case %zu", i);
        if (c.written)
            expected.push_back(std::string(GetModuleName(c.module)) + ": case " + std::to_string(i));
    }
    EXPECT_EQ(log_.Messages(), expected);
}

TEST_F(LogTest, NoLevelArrayDropsOnlyTheFilteredPrint) {
    DebugMask *saved = mask;
    mask = nullptr;
    DebugPrint2(0, 0, "filtered");
    DebugPrint("unfiltered");
    mask = saved;
    EXPECT_EQ(log_.Messages(), std::vector<std::string>{"unfiltered"});
}

TEST_F(LogTest, NewlineRuleLooksAtTheFormatOnly) {
    // <P> stands for a line prefix wherever it appears.
    struct Case {
        const char *format, *arg, *expected;
        bool tagged;
    };
    const Case cases[] = {
        {"plain", nullptr, "<P>QUEUE: plain\n<P>QUEUE: next\n", true},
        {"end\n", nullptr, "<P>QUEUE: end\n<P>QUEUE: next\n", true},
        {"mid\ndle", nullptr, "<P>QUEUE: mid\ndle<P>QUEUE: next\n", true},
        {"%s", "arg\n", "<P>QUEUE: arg\n\n<P>QUEUE: next\n", true},
        {"\n", nullptr, "<P>QUEUE: \n<P>QUEUE: next\n", true},
        {"plain", nullptr, "<P>plain\n<P>QUEUE: next\n", false},
        {"end\n", nullptr, "<P>end\n<P>QUEUE: next\n", false},
        {"%s", "arg\n", "<P>arg\n\n<P>QUEUE: next\n", false},
    };
    const std::regex prefix(R"(\(T:[0-9A-F]{8,16}\)\[\d\d-\d\d \d\d:\d\d:\d\d:000\] )");
    for (const Case &c : cases) {
        Reopen();
        if (c.tagged) {
            DebugPrint2(0, 0, c.format, c.arg);
        } else {
            DebugPrint(c.format, c.arg);
        }
        DebugPrint2(0, 0, "next");
        EXPECT_EQ(std::regex_replace(log_.Text(), prefix, "<P>"), c.expected) << c.format;
    }
}

TEST_F(LogTest, PrefixCarriesThreadLocalTimeAndTag) {
    time_t before = time(nullptr);
    DebugPrint2(9, 1, "value %d", 42);
    DebugPrint("untagged");
    time_t after = time(nullptr);
    const std::vector<std::string> lines = log_.Lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::regex tagged(
        R"(^(\(T:[0-9A-F]{8,16}\))\[(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d):000\] QIM: value 42$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, tagged)) << lines[0];
    EXPECT_EQ(m[1].str(), ThreadField());
    bool matches_a_second = false;
    for (time_t t = before; t <= after; ++t) {
        struct tm local;
        localtime_r(&t, &local);
        char when[32];
        std::snprintf(when, sizeof when, "%02d-%02d %02d:%02d:%02d", local.tm_mon + 1, local.tm_mday,
                      local.tm_hour, local.tm_min, local.tm_sec);
        matches_a_second |=
            m[2].str() + "-" + m[3].str() + " " + m[4].str() + ":" + m[5].str() + ":" + m[6].str() == when;
    }
    EXPECT_TRUE(matches_a_second) << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(R"(^\(T:[0-9A-F]{8,16}\)\[\d\d-\d\d \d\d:\d\d:\d\d:000\] untagged$)")))
        << lines[1];
}

TEST_F(LogTest, EveryThreadPrintsItsWholeIdentifier) {
    std::vector<std::string> fields;
    for (int i = 0; i < 3; ++i) {
        std::thread t([&fields] {
            fields.push_back(ThreadField());
            DebugPrint2(0, 0, "from a thread");
        });
        t.join();
    }
    const std::vector<std::string> lines = log_.Lines();
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(fields[i], 0), 0u) << lines[i];
}

// Each thread's field is formatted once and kept for its later lines: two
// threads alive at once, printing in turn, each keep their own.
TEST_F(LogTest, ThreadsPrintingInTurnEachKeepTheirOwnIdentifier) {
    std::atomic<int> turn{0};
    std::string fields[2];
    auto printer = [&](int me) {
        fields[me] = ThreadField();
        for (int round = 0; round < 2; ++round) {
            while (turn.load() != 2 * round + me) std::this_thread::yield();
            DebugPrint2(0, 0, "thread %d round %d", me, round);
            turn.fetch_add(1);
        }
    };
    std::thread first(printer, 0);
    std::thread second(printer, 1);
    first.join();
    second.join();
    ASSERT_NE(fields[0], fields[1]);
    const std::vector<std::string> lines = log_.Lines();
    ASSERT_EQ(lines.size(), 4u);
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(fields[i % 2], 0), 0u) << lines[i];
}

TEST_F(LogTest, LinesOfEveryLengthAreWrittenWhole) {
    // Around 2 KiB a line stops fitting the writer's stack buffer. Without
    // memory for a block of its own, a longer line is formatted into the
    // writer's static block, and one longer than that (64 KiB) goes into
    // the stream piece by piece: whole all the same.
    std::vector<size_t> lengths = {0, 1, 1000, 65000, 100000};
    for (size_t n = 1940; n <= 2060; ++n) lengths.push_back(n);
    for (const bool no_memory : {false, true}) {
        qlx::test::FaultScope faults;
        if (no_memory) qlx::test::FailAllocationsAbove(1024);
        for (size_t n : lengths) {
            const std::string text(n, 'q');
            Reopen();
            DebugPrint2(0, 0, "%s", text.c_str());
            DebugPrint("%s\n", text.c_str());
            EXPECT_EQ(log_.Messages(), (std::vector<std::string>{"QUEUE: " + text, text}))
                << n << (no_memory ? " without memory" : "");
        }
    }
}

TEST_F(LogTest, ArgumentsOfEveryKindReachTheLine) {
    // Integers, pointers and doubles in registers and, beyond the sixth
    // integer and eighth double, on the stack.
    DebugPrint2(12, 3, "%d %u %ld %s %c %zu %x %llu|%.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f", -1,
                2u, 3L, "four", '5', static_cast<size_t>(6), 0x7u, 8ULL, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5,
                7.5, 8.5, 9.5);
    DebugPrint("%s %.3f", "plain", 0.125);
    EXPECT_EQ(log_.Messages(),
              (std::vector<std::string>{"VARPEN: -1 2 3 four 5 6 7 8|0.5 1.5 2.5 3.5 4.5 5.5 6.5 7.5 8.5 9.5",
                                        "plain 0.125"}));
}

TEST_F(LogTest, AZeroByteFromAnArgumentIsWrittenAsIs) {
    DebugPrint2(0, 0, "a%cb", 0);
    EXPECT_EQ(log_.Messages(), std::vector<std::string>{std::string("QUEUE: a\0b", 10)});
}

// A caller that writes through DebugFile itself (holding the log mutex, as
// it must when other threads print): its bytes keep their place between
// the log's lines, whether it left them in the stream's buffer, flushed
// them or seeked, and the stream's position stays that of the file's end.
TEST_F(LogTest, ACallersOwnWritesThroughDebugFileKeepTheirPlace) {
    struct Case {
        const char *name;
        void (*write)(FILE *);
        std::vector<std::string> lines;  // after the prefix of the log's lines is removed
    };
    const Case cases[] = {
        {"left in the buffer",
         [](FILE *f) { std::fprintf(f, "caller %d;", 1); },
         {"QUEUE: one", "caller 1;QUEUE: two", "QUEUE: three"}},
        {"flushed",
         [](FILE *f) {
             std::fputs("caller;", f);
             std::fflush(f);
         },
         {"QUEUE: one", "caller;QUEUE: two", "QUEUE: three"}},
        {"a whole line",
         [](FILE *f) { std::fputs("caller line\n", f); },
         {"QUEUE: one", "caller line", "QUEUE: two", "QUEUE: three"}},
        {"two pieces, then a seek",
         [](FILE *f) {
             std::fputs("caller a;", f);
             std::fprintf(f, "caller %s;", "b");
             fseeko(f, 0, SEEK_END);
         },
         {"QUEUE: one", "caller a;caller b;QUEUE: two", "QUEUE: three"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reopen();
        DebugPrint2(0, 0, "one");
        ASSERT_EQ(SMMutexLock(mutex, SM_INFINITE), 0);
        c.write(DebugFile);
        ASSERT_EQ(SMMutexUnLock(mutex), 0);
        DebugPrint2(0, 0, "two");
        // The stream knows where the file ends, though the log's lines
        // were written past it.
        struct stat st;
        ASSERT_EQ(stat(log_.path().c_str(), &st), 0);
        EXPECT_EQ(ftello(DebugFile), st.st_size);
        DebugPrint2(0, 0, "three");
        std::vector<std::string> lines;
        for (const std::string &l : log_.Lines()) {
            // The caller's bytes come before the prefix of the line after them.
            const size_t at = l.find("(T:");
            lines.push_back(
                at == std::string::npos ? l : l.substr(0, at) + qlx::test::StripLogPrefix(l.substr(at)));
        }
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(LogOff, PrintsWriteNothingWhileTheLogIsOff) {
    qlx::test::LogCapture log;
    DebugToggle();  // off
    ASSERT_EQ(GetDebugState(), 0);
    SetAllLevels(255);
    DebugPrint2(0, 0, "dropped");
    DebugPrint("dropped");
    EXPECT_EQ(log.Text(), "");
}

}  // namespace
