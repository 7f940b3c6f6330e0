// Time limits for tests whose failure is a hang, so that such a test fails
// instead of blocking the run: a forked child that does not end in time is
// killed and reported as hung, and a scenario of the test process itself
// that does not end in time ends the process with a failure.
#ifndef QLX_TESTS_COMMON_HANG_LIMIT_H
#define QLX_TESTS_COMMON_HANG_LIMIT_H

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qlx::test {

// How a child ended.
struct ChildEnd {
    bool hung = false;   // killed after the time limit
    int exit_code = -1;  // its exit code; -1 when it did not exit
    int signal = 0;      // the signal that ended it, 0 when it exited
    bool ok() const { return !hung && exit_code == 0; }
    std::string Describe() const;
};

// The time a test gives a child before it counts as hung.
inline constexpr std::chrono::seconds kHangLimit{10};

// Waits for `pid` for at most `limit`; then kills and reaps it.
ChildEnd AwaitChild(pid_t pid, std::chrono::milliseconds limit = kHangLimit);

// Forks; the child runs `body` and _exits with its result. The parent may
// have other threads: the body then calls only what a child of a threaded
// process may call (the library's own functions are meant to be such).
pid_t ForkChild(const std::function<int()> &body);

// ForkChild and AwaitChild.
ChildEnd RunInChild(const std::function<int()> &body, std::chrono::milliseconds limit = kHangLimit);

// Ends the test process with a message and exit code 1 when its scope is
// not left within `limit`: a hang in the process itself (threads that wait
// for good) cannot be recovered from, only reported.
class HangWatch {
public:
    HangWatch(std::chrono::milliseconds limit, std::string what);
    ~HangWatch();
    HangWatch(const HangWatch &) = delete;
    HangWatch &operator=(const HangWatch &) = delete;

private:
    std::mutex lock_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread watcher_;
};

}  // namespace qlx::test

#endif  // QLX_TESTS_COMMON_HANG_LIMIT_H
