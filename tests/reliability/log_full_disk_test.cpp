// A log whose file cannot grow (a full disk, simulated by a file-size limit
// with SIGXFSZ ignored): a line that fails part-way is never joined to a
// later line, and whole lines resume as soon as there is room again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <atomic>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/fault_injection.h"
#include "common/log_fixture.h"
#include "common/log_globals.h"
#include "common/test_files.h"
#include "qlx_log.h"

namespace qlx::test {
namespace {

// Caps the size of every file this process writes at `bytes`; the old limit
// and signal disposition come back at scope exit.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        struct rlimit capped = old_;
        capped.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &capped) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool ok() const { return ok_; }

private:
    struct rlimit old_ {};
    void (*old_handler_)(int) = nullptr;
    bool ok_ = false;
};

// A line is in the file whole or not at all: the part of a line that a
// full disk cut short is cut off the file again (this process wrote the
// file's end), so no cut line can be read as a whole one. So is a fatal
// line, also one longer than the stream's buffer.
struct CutLine {
    const char *print;
    off_t room;
};

TEST(LogFullDisk, ALineCutShortIsTakenOutOfTheFile) {
    const std::string fatal_text(9000, 'f');
    for (const CutLine &c :
         {CutLine{"print", 17}, CutLine{"print", 60}, CutLine{"print", 95}, CutLine{"fatal", 10},
          CutLine{"fatal", 60}, CutLine{"fatal", 5000}, CutLine{"fatal", 8999}}) {
        SCOPED_TRACE(std::string(c.print) + ", room " + std::to_string(c.room));
        LogCapture log;
        DebugPrint2(0, 0, "line 1 %s", std::string(40, 'a').c_str());
        const off_t full_at = SizeOf(log.path()) + c.room;
        {
            FileSizeLimit limit(static_cast<rlim_t>(full_at));
            ASSERT_TRUE(limit.ok());
            if (std::string(c.print) == "fatal") {
                FatalErrorPrint(0, "line 2 %s", fatal_text.c_str());
            } else {
                DebugPrint2(0, 0, "line 2 %s", std::string(60, 'p').c_str());
            }
        }
        DebugPrint2(0, 0, "line 3 %s", std::string(30, 'r').c_str());
        FatalErrorPrint(0, "line 4");
        std::vector<std::string> messages;
        for (const std::string &l : log.Lines()) messages.push_back(StripLogPrefix(l));
        EXPECT_EQ(messages, (std::vector<std::string>{"QUEUE: line 1 " + std::string(40, 'a'),
                                                      "QUEUE: line 3 " + std::string(30, 'r'),
                                                      "FATAL ERROR in QUEUE: line 4"}));
    }
}

// With the log off, the fatal line goes into the default file: a long one
// that a full disk cut short is taken out of it too, so that the file never
// holds a cut line that reads as the latest fatal line.
TEST(LogFullDisk, AFatalLineCutShortInTheDefaultFileIsTakenOut) {
    ResetRoot();
    std::filesystem::create_directories(std::filesystem::path(FatalFallbackPath()).parent_path());
    {
        LogCapture log;
        DebugToggle();  // off, the mutex stays
        for (off_t room : {10, 5000}) {
            SCOPED_TRACE("room " + std::to_string(room));
            {
                FileSizeLimit limit(static_cast<rlim_t>(room));
                ASSERT_TRUE(limit.ok());
                FatalErrorPrint(0, "cut %s", std::string(9000, 'f').c_str());
            }
            EXPECT_EQ(ReadFile(FatalFallbackPath()), "");
        }
        FatalErrorPrint(0, "whole");
        EXPECT_EQ(ReadFile(FatalFallbackPath()), "FATAL ERROR in QUEUE: whole\n");
    }
    ResetRoot();
}

TEST(LogFullDisk, AFailedLineIsNeverJoinedToALaterOne) {
    // Room for none, a part or all but the newline of the failing line;
    // failing lines of a block of their own, and (without memory for one,
    // and longer than the writer's static block) written into the stream
    // piece by piece.
    for (const size_t length : {60, 70000})
        for (off_t room : {0, 17, 60, 95}) {
            SCOPED_TRACE("room " + std::to_string(room) + ", failing lines of " + std::to_string(length));
            LogCapture log;
            FaultScope faults;
            DebugPrint2(0, 0, "line 1 %s", std::string(40, 'a').c_str());
            const off_t full_at = SizeOf(log.path()) + room;
            {
                FileSizeLimit limit(static_cast<rlim_t>(full_at));
                ASSERT_TRUE(limit.ok());
                if (length > 65536) FailAllocationsAbove(1024);
                DebugPrint2(0, 0, "line 2 %s", std::string(length, 'p').c_str());
                DebugPrint2(0, 0, "line 3 %s", std::string(length, 'q').c_str());
                FailAllocationsAbove(0);
                EXPECT_LE(SizeOf(log.path()), full_at);
            }
            DebugPrint2(0, 0, "line 4 %s", std::string(30, 'r').c_str());
            DebugPrint2(0, 0, "line 5 %s", std::string(30, 's').c_str());
            ASSERT_EQ(GetDebugState(), 1);

            const std::vector<std::string> lines = log.Lines();
            ASSERT_GE(lines.size(), 3u);
            EXPECT_EQ(StripLogPrefix(lines.front()), "QUEUE: line 1 " + std::string(40, 'a'));
            // Whatever reached the file of the failed lines stands on lines of
            // its own; the later lines are whole and start their own lines.
            EXPECT_EQ(StripLogPrefix(lines[lines.size() - 2]), "QUEUE: line 4 " + std::string(30, 'r'));
            EXPECT_EQ(StripLogPrefix(lines.back()), "QUEUE: line 5 " + std::string(30, 's'));
            for (size_t i = 1; i + 2 < lines.size(); ++i) {
                EXPECT_EQ(lines[i].find("line 4"), std::string::npos) << lines[i];
                EXPECT_EQ(lines[i].find("(T:", 1), std::string::npos) << "joined: " << lines[i];
            }
            EXPECT_LE(lines.size(), 4u) << "more fragments than failed lines";
        }
}

// Each of `threads` threads prints `lines` lines "<what> t<t> n<n> <pad>",
// all starting at once, so that their lines are written in batches.
void PrintTogether(const char *what, int threads, int lines) {
    std::atomic<int> ready{0};
    std::vector<std::thread> printers;
    printers.reserve(threads);
    for (int t = 0; t < threads; ++t) {
        printers.emplace_back([&ready, what, threads, lines, t] {
            ready.fetch_add(1);
            while (ready.load() < threads) std::this_thread::yield();
            for (int n = 0; n < lines; ++n)
                DebugPrint2(0, 0, "%s t%d n%d %s", what, t, n, std::string(50, 'p').c_str());
        });
    }
    for (auto &p : printers) p.join();
}

std::string Whole(const char *what, int t, int n) {
    return "QUEUE: " + std::string(what) + " t" + std::to_string(t) + " n" + std::to_string(n) + " " +
           std::string(50, 'p');
}

TEST(LogFullDisk, BatchesOfConcurrentWritersTearNoLine) {
    constexpr int kThreads = 8, kLines = 40;
    for (off_t room : {0, 17, 450, 2000}) {
        SCOPED_TRACE("room " + std::to_string(room));
        LogCapture log;
        DebugPrint2(0, 0, "first");
        const off_t full_at = SizeOf(log.path()) + room;
        {
            FileSizeLimit limit(static_cast<rlim_t>(full_at));
            ASSERT_TRUE(limit.ok());
            PrintTogether("full", kThreads, kLines);
            EXPECT_LE(SizeOf(log.path()), full_at);
        }
        PrintTogether("again", kThreads, kLines);
        ASSERT_EQ(GetDebugState(), 1);

        const std::vector<std::string> lines = log.Lines();
        ASSERT_GE(lines.size(), 1u + kThreads * kLines);
        EXPECT_EQ(StripLogPrefix(lines.front()), "QUEUE: first");
        // Every line that reached the file is whole, on a line of its own:
        // the write(2) that hit the limit was cut back to its last whole
        // line; once there is room again, every line is there.
        const std::regex whole_full(R"(^\(T:[0-9A-F]{8,16}\)\[[^\]]+\] QUEUE: full t\d+ n\d+ p{50}$)");
        std::set<std::string> again;
        size_t torn = 0;
        for (size_t i = 1; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].find("(T:", 1), std::string::npos) << "joined: " << lines[i];
            const std::string message = StripLogPrefix(lines[i]);
            if (message.compare(0, 13, "QUEUE: again ") == 0) {
                EXPECT_TRUE(again.insert(message).second) << "doubled: " << message;
            } else if (!std::regex_match(lines[i], whole_full)) {
                ++torn;
            }
        }
        EXPECT_EQ(torn, 0u) << "a line cut short stayed in the file";
        for (int t = 0; t < kThreads; ++t) {
            for (int n = 0; n < kLines; ++n)
                EXPECT_EQ(again.count(Whole("again", t, n)), 1u) << t << " " << n;
        }
    }
}

// A small tmpfs mounted for one test (root only); detached at scope exit.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const std::string &at) : at_(at) {
        mounted_ = mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallTmpfs() {
        if (mounted_) umount2(at_.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string at_;
    bool mounted_ = false;
};

TEST(LogFullDisk, ARealFullFileSystemTearsNoLine) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    TempDir dir;
    SmallTmpfs fs(dir.path());
    if (!fs.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string filler = dir.file("filler");
    WriteFile(filler, std::string(16384, 'x'));  // given back once the disk is full
    LogCapture log;                              // into a directory of its own; switched to the tmpfs below
    DebugToggle();
    DebugPath = dir.file("pelmora.log");
    DebugToggle();
    ASSERT_EQ(GetDebugState(), 1);
    const std::string payload(190, 'p');  // lines that do not divide a page
    int n = 0;
    for (off_t last = -1; n < 2000; ++n) {
        DebugPrint2(0, 0, "line %05d %s", n, payload.c_str());
        const off_t size = SizeOf(DebugPath);
        if (size == last) break;  // full: the line did not reach the file
        last = size;
    }
    ASSERT_LT(n, 2000) << "the file system never filled";
    std::remove(filler.c_str());
    for (int k = 0; k < 5; ++k) DebugPrint2(0, 0, "again %d", k);
    const std::string path = DebugPath;
    DebugToggle();
    const std::vector<std::string> lines = SplitLines(ReadFile(path));
    ASSERT_GE(lines.size(), 5u);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(StripLogPrefix(lines[lines.size() - 5 + k]), "QUEUE: again " + std::to_string(k));
    }
    size_t fragments = 0;
    for (size_t i = 0; i + 5 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].find("(T:", 1), std::string::npos) << "joined: " << lines[i];
        const std::string message = StripLogPrefix(lines[i]);
        const bool whole =
            message.size() == 7 + 11 + payload.size() && message.compare(0, 12, "QUEUE: line ") == 0;
        fragments += !whole;
    }
    EXPECT_EQ(fragments, 0u) << "a line the full disk cut short stayed in the file";
    DebugPath = log.path();
}

}  // namespace
}  // namespace qlx::test
