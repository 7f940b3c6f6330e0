// Another process that holds exclusive flocks on everything of the log it
// can open (its directory, the log file, the lock file of its shifts) for
// seconds: no switch-on, rotation or PushLog of the log waits for it much
// longer than the library's lock wait, each gives up what it could not do
// safely without the lock, and no line is lost. (Such a holder may be
// another user, who can lock what is world-readable, or a process of the
// service's own user that is stuck.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "common/log_fixture.h"
#include "common/test_files.h"
#include "qlx_log.h"
#include "varnex.h"

namespace {

constexpr off_t kLimit = 104857600;
constexpr auto kHold = std::chrono::seconds(3);
// Well above the library's wait for a lock, well below the holder's hold.
constexpr auto kBound = std::chrono::milliseconds(1000);

// A child that takes exclusive flocks on the paths and keeps them for
// kHold; the constructor returns once they are held.
class LockHolder {
public:
    explicit LockHolder(const std::vector<std::string> &paths) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            for (const std::string &p : paths) {
                const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0) flock(fd, LOCK_EX);
            }
            (void)!write(ready[1], "x", 1);
            usleep(static_cast<useconds_t>(std::chrono::microseconds(kHold).count()));
            _exit(0);
        }
        close(ready[1]);
        char c;
        held_ = pid_ > 0 && read(ready[0], &c, 1) == 1;
        close(ready[0]);
    }
    ~LockHolder() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

std::chrono::milliseconds Took(const std::function<void()> &step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST(LogLockHolder, NoStepWaitsForAForeignHolderAndNoLineIsLost) {
    qlx::test::LogCapture log;
    const std::string path = log.path();
    const std::string dir = path.substr(0, path.rfind('/'));
    DebugPrint2(0, 0, "before");
    PushLog((path + ".none").c_str(), 8);  // makes sure a lock file exists to be held
    DebugToggle();                         // off: the holder can take the file's lock
    qlx::test::WriteFile(path + ".lock", "");
    LockHolder holder({dir, path, path + ".lock"});
    ASSERT_TRUE(holder.held());

    EXPECT_LT(Took([] { DebugToggle(); }), kBound) << "switching on";
    ASSERT_EQ(GetDebugState(), 1);
    DebugPrint2(0, 0, "after the switch-on");

    // The rotation cannot take the shift lock: it is given up, and the
    // lines go on into the file.
    ASSERT_EQ(fflush(DebugFile), 0);
    ASSERT_EQ(ftruncate(fileno(DebugFile), kLimit + 1), 0);
    ASSERT_EQ(fseeko(DebugFile, kLimit + 1, SEEK_SET), 0);
    qlx::test::LetTheLogSeeThePosition();
    EXPECT_LT(Took([] { DebugPrint2(0, 0, "past the limit"); }), kBound) << "rotating";
    EXPECT_LT(Took([] { DebugPrint2(0, 0, "right after"); }), kBound) << "the next line";

    int32_t pushed = 0;
    EXPECT_LT(Took([&] { pushed = PushLog(path.c_str(), 8); }), kBound) << "PushLog";
    EXPECT_EQ(pushed, QLX_FAILURE);  // nothing moved without the lock

    // Every line is in the file (the one the switch-on kept: it could not
    // know it was alone, so it did not empty it).
    std::string text = qlx::test::ReadFile(path);
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    std::vector<std::string> messages;
    for (const std::string &l : qlx::test::SplitLines(text)) messages.push_back(qlx::test::StripLogPrefix(l));
    EXPECT_EQ(messages, (std::vector<std::string>{"QUEUE: before", "QUEUE: after the switch-on",
                                                  "QUEUE: past the limit", "QUEUE: right after"}));
    EXPECT_FALSE(qlx::test::FileExists(path + ".1"));
}

}  // namespace
