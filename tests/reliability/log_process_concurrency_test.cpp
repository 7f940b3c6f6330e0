// Two processes that log into one file, as any two that start their logs in
// the default directory do: no line whose print returned is lost, torn or
// interleaved, the second switch-on does not empty the file, and a rotation
// made by one process leaves the other's lines and backups alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <new>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/fault_injection.h"
#include "common/log_fixture.h"
#include "common/log_globals.h"
#include "common/test_files.h"
#include "qlx_log.h"
#include "varnex.h"

namespace qlx::test {
namespace {

constexpr uint32_t kLinesEarly = 800;    // written by the first process alone
constexpr uint32_t kLinesShared = 2500;  // written by each while both log
constexpr off_t kRotateAbove = 104857600;

// Line n of process p; now and then longer than a stream buffer.
std::string Payload(uint32_t p, uint32_t n) {
    const size_t length = n % 211 == 0 ? 6000 : 10 + (n * 13 + p) % 150;
    return std::string(length, static_cast<char>('a' + (p * 7 + n) % 26));
}

void Fail(int code) {
    _exit(code);
}

// Pipes that order the two children: the second switches its log on only
// after the first has written its early lines.
struct Signal {
    int fds[2] = {-1, -1};
    Signal() {
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
    }
    ~Signal() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    void Raise() const {
        char c = 1;
        if (write(fds[1], &c, 1) != 1) Fail(10);
    }
    void Await() const {
        char c;
        if (read(fds[0], &c, 1) != 1) Fail(11);
    }
};

void StartLog(const std::string &path) {
    DebugPath = path;
    mutex = SMMutexCreate(0);
    uint8_t levels[QLX_MODULE_COUNT];
    for (auto &l : levels) l = 3;
    SetDebugMask(levels);
    if (DebugToggle() != 0 || GetDebugState() != 1) Fail(12);
}

// Pushes the open log beyond the rotation threshold cheaply: a sparse
// extension of the file, under this process's log mutex.
void GrowPastThreshold() {
    if (SMMutexLock(mutex, SM_INFINITE) != 0) Fail(13);
    if (std::fflush(DebugFile) != 0 || ftruncate(fileno(DebugFile), kRotateAbove + 1) != 0 ||
        fseeko(DebugFile, 0, SEEK_END) != 0)
        Fail(14);
    SMMutexUnLock(mutex);
    qlx::test::LetTheLogSeeThePosition();
}

// Process p: writes its lines, growing the log past the threshold halfway
// when asked. Process 0 writes its early lines alone; process 1 switches
// its log on only then, and process 0 goes on once it has, so that both
// have the file open while they write the rest.
struct Order {
    Signal first_done, second_on;
};

pid_t Spawn(uint32_t p, const std::string &path, const Order &order, bool grow) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (p == 1) order.first_done.Await();
    StartLog(path);
    if (p == 1) order.second_on.Raise();
    const uint32_t begin = p == 0 ? 0 : kLinesEarly;
    const uint32_t end = kLinesEarly + kLinesShared;
    for (uint32_t n = begin; n < end; ++n) {
        if (p == 0 && n == kLinesEarly) {
            order.first_done.Raise();
            order.second_on.Await();
        }
        if (grow && p == 0 && n == kLinesEarly + kLinesShared / 3) GrowPastThreshold();
        DebugPrint2(0, 2, "p%u n%u %s", p, n, Payload(p, n).c_str());
    }
    DebugExit();
    _exit(0);
}

// Waits for each child; each must have exited with 0.
void AwaitChildren(const std::vector<pid_t> &children) {
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
}

class LogProcesses : public ::testing::TestWithParam<bool> {};

TEST_P(LogProcesses, NoLineLostTornOrInterleaved) {
    const bool grow = GetParam();
    TempDir dir;
    const std::string path = dir.file("pelmora.log");
    Order order;
    const std::vector<pid_t> children = {Spawn(0, path, order, grow), Spawn(1, path, order, grow)};
    ASSERT_NO_FATAL_FAILURE(AwaitChildren(children));

    // With a rotation the lines are split over the log and backup 1; the
    // other process's rotation must not have shifted them again.
    std::vector<std::string> files = {path};
    if (grow) files.insert(files.begin(), path + ".1");
    EXPECT_FALSE(FileExists(path + (grow ? ".2" : ".1")));

    static const std::regex line_re(R"(^QUEUE: p(\d) n(\d+) ([a-z]+)$)");
    std::map<std::pair<uint32_t, uint32_t>, int> seen;
    size_t torn = 0;
    for (const auto &file : files) {
        SCOPED_TRACE(file);
        const std::string text = ReadSparse(file);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ('\n', text.back());
        for (const auto &raw : SplitLines(text)) {
            const std::string line = StripLogPrefix(raw);
            std::smatch m;
            if (line == raw || !std::regex_match(line, m, line_re)) {
                if (++torn <= 5) ADD_FAILURE() << "torn or interleaved line: " << raw.substr(0, 120);
                continue;
            }
            const auto p = static_cast<uint32_t>(std::stoul(m[1]));
            const auto n = static_cast<uint32_t>(std::stoul(m[2]));
            ASSERT_LT(p, 2u);
            EXPECT_EQ(Payload(p, n), m[3].str()) << raw.substr(0, 120);
            ++seen[{p, n}];
        }
    }
    EXPECT_EQ(0u, torn);
    const size_t expected = kLinesEarly + 2 * kLinesShared;
    EXPECT_EQ(expected, seen.size()) << "lines lost";
    size_t duplicated = 0;
    for (const auto &entry : seen) duplicated += entry.second != 1;
    EXPECT_EQ(0u, duplicated);
}

INSTANTIATE_TEST_SUITE_P(Rotation, LogProcesses, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("OneProcessRotates") : std::string("NoRotation");
                         });

// Memory that a forked child shares with the test: a counter the test
// moves, and a record per line of the child.
template <typename Shared>
class SharedWith {
public:
    SharedWith() {
        void *p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("mmap");
        shared_ = new (p) Shared();
    }
    ~SharedWith() { munmap(shared_, sizeof(Shared)); }
    SharedWith(const SharedWith &) = delete;
    SharedWith &operator=(const SharedWith &) = delete;
    Shared *operator->() const { return shared_; }

private:
    Shared *shared_;
};

// The lines of the files that exist among `path` and its backups 1..8.
std::vector<std::string> LinesOfLogAndBackups(const std::string &path) {
    std::vector<std::string> lines;
    for (unsigned n = 0; n <= 8; ++n) {
        const std::string name = n == 0 ? path : path + "." + std::to_string(n);
        for (const auto &line : SplitLines(ReadSparse(name))) lines.push_back(StripLogPrefix(line));
    }
    return lines;
}

TEST(LogProcessesRotation, AQuietProcessLosesNoLineToAnotherProcesssRotations) {
    // The test rotates the shared log every 20 ms (a shift of 8 backups and
    // a new file, as a busy process's rotation makes them) while a child prints a line
    // every millisecond. The child follows each rotation within a few
    // milliseconds, so each of its lines is in the file of the generation
    // it was printed in, or of the one before: every line of the last seven
    // generations is still in the log or a backup. (Following after 1024 of
    // its own lines, it wrote all of them into the first file, which the
    // ninth rotation removed.)
    constexpr uint32_t kRotations = 20;
    constexpr uint32_t kMaxLines = 100000;
    struct State {
        std::atomic<uint32_t> generation{0};
        std::atomic<bool> stop{false};
        std::atomic<uint32_t> printed{0};
        uint32_t generation_of[kMaxLines];
    };
    SharedWith<State> state;
    TempDir dir;
    const std::string path = dir.file("pelmora.log");
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        StartLog(path);
        for (uint32_t n = 0; n < kMaxLines && !state->stop.load(); ++n) {
            const uint32_t generation = state->generation.load();
            state->generation_of[n] = generation;
            DebugPrint2(0, 1, "quiet n%u g%u", n, generation);
            state->printed.store(n + 1);
            usleep(1000);
        }
        DebugExit();
        _exit(0);
    }
    while (state->printed.load() == 0) std::this_thread::yield();
    int32_t shifts = 0;
    for (uint32_t r = 1; r <= kRotations; ++r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        shifts |= PushLog(path.c_str(), 8);
        // The new file a rotating process opens, with its first line.
        const std::string line = "rotation " + std::to_string(r) + "\n";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) shifts = -2;
        if (fd >= 0) close(fd);
        state->generation.store(r);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state->stop.store(true);
    EXPECT_EQ(shifts, 0) << "a rotation failed";
    ASSERT_NO_FATAL_FAILURE(AwaitChildren({child}));

    std::set<uint32_t> found;
    static const std::regex line_re(R"(^QUEUE: quiet n(\d+) g\d+$)");
    for (const auto &line : LinesOfLogAndBackups(path)) {
        std::smatch m;
        if (line.rfind("rotation ", 0) == 0) continue;
        ASSERT_TRUE(std::regex_match(line, m, line_re)) << line;
        found.insert(static_cast<uint32_t>(std::stoul(m[1])));
    }
    size_t kept = 0, lost = 0;
    for (uint32_t n = 0; n < state->printed.load(); ++n) {
        if (state->generation_of[n] + 7 < kRotations) continue;  // its file may be gone
        ++kept;
        if (found.count(n) == 0 && ++lost <= 5) ADD_FAILURE() << "line " << n << " lost";
    }
    EXPECT_GT(kept, 0u);
    EXPECT_EQ(lost, 0u) << "of " << kept << " lines of the last seven generations";
}

TEST(LogProcessesRotation, TheSizeThatRotatesCountsEveryProcesssLines) {
    // Three processes have the log open when it grows beyond 100 MiB by
    // bytes that none of them wrote (a sparse extension stands for the other
    // processes' lines). The next lines see the file's real end, not the
    // bytes each process wrote itself: exactly one rotation follows, and
    // every line is in the log or its backup.
    constexpr uint32_t kProcesses = 3;
    constexpr uint32_t kLines = 50;
    struct State {
        std::atomic<uint32_t> ready{0};
        std::atomic<bool> go{false};
    };
    SharedWith<State> state;
    TempDir dir;
    const std::string path = dir.file("pelmora.log");
    std::vector<pid_t> children;
    for (uint32_t p = 0; p < kProcesses; ++p) {
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            while (state->ready.load() != p) std::this_thread::yield();  // the first one empties the file
            StartLog(path);
            DebugPrint2(0, 1, "p%u started", p);
            state->ready.fetch_add(1);
            while (!state->go.load()) std::this_thread::yield();
            // The log re-reads where the file ends every few milliseconds:
            // lines after such a check see the growth.
            for (uint32_t n = 0; n < kLines; ++n) {
                if (n == kLines / 2) LetTheLogSeeThePosition();
                DebugPrint2(0, 1, "p%u n%u", p, n);
            }
            DebugExit();
            _exit(0);
        }
        children.push_back(child);
    }
    while (state->ready.load() != kProcesses) std::this_thread::yield();
    EXPECT_EQ(0, truncate(path.c_str(), kRotateAbove + 1));
    state->go.store(true);
    ASSERT_NO_FATAL_FAILURE(AwaitChildren(children));
    EXPECT_GT(SizeOf(path + ".1"), kRotateAbove) << "no rotation";
    EXPECT_LT(SizeOf(path), kRotateAbove);
    EXPECT_FALSE(FileExists(path + ".2")) << "rotated more than once";
    std::set<std::string> found;
    for (const auto &line : LinesOfLogAndBackups(path)) found.insert(line);
    for (uint32_t p = 0; p < kProcesses; ++p) {
        for (uint32_t n = 0; n < kLines; ++n) {
            const std::string line = "QUEUE: p" + std::to_string(p) + " n" + std::to_string(n);
            EXPECT_EQ(1u, found.count(line)) << line;
        }
    }
}

TEST(LogProcessesNoMemory, ALongLineWithoutMemoryIsWrittenWholeAmongAnotherProcesssLines) {
    // One process has no memory for blocks above 2 KiB, so each of its long
    // lines is formatted without a block of its own; the other prints long
    // and short lines at the same time. Every line lands whole: the lines
    // without memory go out in one write(2) each as well.
    constexpr uint32_t kLines = 1500;
    struct State {
        std::atomic<uint32_t> ready{0};
    };
    SharedWith<State> state;
    TempDir dir;
    const std::string path = dir.file("pelmora.log");
    auto payload = [](uint32_t p, uint32_t n) {
        const size_t length = p == 0 ? 2500 + (n * 97) % 9000 : (n % 7 == 0 ? 5000 : 20 + n % 150);
        return std::string(length, static_cast<char>('a' + (p * 7 + n) % 26));
    };
    std::vector<pid_t> children;
    for (uint32_t p = 0; p < 2; ++p) {
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            while (state->ready.load() != p) std::this_thread::yield();
            StartLog(path);
            state->ready.fetch_add(1);
            while (state->ready.load() != 2) std::this_thread::yield();
            if (p == 0) FailAllocationsAbove(2048);
            for (uint32_t n = 0; n < kLines; ++n)
                DebugPrint2(0, 1, "p%u n%u %s", p, n, payload(p, n).c_str());
            FailAllocationsAbove(0);
            DebugExit();
            _exit(0);
        }
        children.push_back(child);
    }
    ASSERT_NO_FATAL_FAILURE(AwaitChildren(children));
    static const std::regex line_re(R"(^QUEUE: p(\d) n(\d+) ([a-z]+)$)");
    std::set<std::pair<uint32_t, uint32_t>> seen;
    size_t torn = 0;
    for (const auto &raw : SplitLines(ReadFile(path))) {
        const std::string line = StripLogPrefix(raw);
        std::smatch m;
        if (line == raw || !std::regex_match(line, m, line_re)) {
            if (++torn <= 5) ADD_FAILURE() << "torn or interleaved line: " << raw.substr(0, 120);
            continue;
        }
        const auto p = static_cast<uint32_t>(std::stoul(m[1]));
        const auto n = static_cast<uint32_t>(std::stoul(m[2]));
        EXPECT_EQ(payload(p, n), m[3].str()) << raw.substr(0, 120);
        seen.insert({p, n});
    }
    EXPECT_EQ(0u, torn);
    EXPECT_EQ(2 * kLines, seen.size()) << "lines lost";
}

TEST(LogProcessesFatal, TheFallbackKeepsTheLogOfAnotherProcess) {
    // A process whose log is off writes its fatal line into the default log
    // file, which another process (one started with the default directory)
    // has open as its log: the other's lines stay, before and after it.
    ResetRoot();
    const std::string path = FatalFallbackPath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    Signal ready, go;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        StartLog(path);
        DebugPrint2(0, 0, "child before");
        ready.Raise();
        go.Await();
        DebugPrint2(0, 0, "child after");
        DebugExit();
        _exit(0);
    }
    ready.Await();
    ASSERT_EQ(GetDebugState(), 0);
    FatalErrorPrint(0, "parent fatal");
    go.Raise();
    ASSERT_NO_FATAL_FAILURE(AwaitChildren({child}));
    std::vector<std::string> lines;
    for (const auto &line : SplitLines(ReadFile(path))) lines.push_back(StripLogPrefix(line));
    EXPECT_EQ(lines, (std::vector<std::string>{"QUEUE: child before", "FATAL ERROR in QUEUE: parent fatal",
                                               "QUEUE: child after"}));
    ResetRoot();
}

}  // namespace
}  // namespace qlx::test
