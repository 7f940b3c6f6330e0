#include "common/hang_limit.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace qlx::test {

std::string ChildEnd::Describe() const {
    if (hung) return "hung (killed after the time limit)";
    if (signal != 0) return "ended by signal " + std::to_string(signal);
    return "exit code " + std::to_string(exit_code);
}

ChildEnd AwaitChild(pid_t pid, std::chrono::milliseconds limit) {
    ChildEnd end;
    const auto give_up = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        if (std::chrono::steady_clock::now() >= give_up) {
            end.hung = true;
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return end;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

pid_t ForkChild(const std::function<int()> &body) {
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) _exit(body());
    return pid;
}

ChildEnd RunInChild(const std::function<int()> &body, std::chrono::milliseconds limit) {
    return AwaitChild(ForkChild(body), limit);
}

HangWatch::HangWatch(std::chrono::milliseconds limit, std::string what) {
    watcher_ = std::thread([this, limit, what = std::move(what)] {
        std::unique_lock<std::mutex> hold(lock_);
        if (done_changed_.wait_for(hold, limit, [this] { return done_; })) return;
        std::fprintf(stderr, "hang: %s did not end within %lld ms\n", what.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    });
}

HangWatch::~HangWatch() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        done_ = true;
    }
    done_changed_.notify_all();
    watcher_.join();
}

}  // namespace qlx::test
