/*
 * Forks a child whose 32-bit reports come back through a pipe, and kills it at a chosen moment.
 * Collect alone reads the pipe: WaitForRecords and KillAfter call it in a loop, and it turns the
 * bytes into records_. read_fd_ at -1 means that the reports have ended, pid_ at -1 that the child
 * has been reaped. KillAfter reaps the child, so it comes last and only once.
 */
#include "common/killed_child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace qlx::test {
namespace {

void WriteAll(int fd, const void *data, size_t size) {
    const auto *p = static_cast<const unsigned char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) _exit(3);  // the parent went away
        p += n;
        size -= static_cast<size_t>(n);
    }
}

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

KilledChild::KilledChild(const std::function<void(const Report &)> &body) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    std::fflush(nullptr);  // nothing buffered is written twice
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        close(fds[0]);
        const int out = fds[1];
        body([out](uint32_t record) { WriteAll(out, &record, sizeof record); });
        _exit(0);
    }
    // The parent must drop its own write end, or read would not report end of file once the child
    // is dead.
    close(fds[1]);
    read_fd_ = fds[0];
}

KilledChild::~KilledChild() {
    if (pid_ > 0) Reap(true);
    if (read_fd_ >= 0) close(read_fd_);
}

void KilledChild::Collect(int timeout_ms) {
    if (read_fd_ < 0) return;
    pollfd p{read_fd_, POLLIN, 0};
    int ready = poll(&p, 1, timeout_ms);
    if (ready <= 0) return;
    unsigned char buffer[65536];
    ssize_t n = read(read_fd_, buffer, sizeof buffer);
    if (n <= 0) {
        // An interrupted read leaves the pipe open, and the callers' loops try again.
        if (n == 0 || errno != EINTR) {
            close(read_fd_);  // end of the reports: the child is gone
            read_fd_ = -1;
        }
        return;
    }
    partial_.insert(partial_.end(), buffer, buffer + n);
    // A read may stop inside a record: of 10 bytes, 8 give two records and 2 stay in partial_ for
    // the next call.
    size_t whole = partial_.size() / sizeof(uint32_t);
    for (size_t i = 0; i < whole; ++i) {
        uint32_t record;
        std::memcpy(&record, partial_.data() + i * sizeof record, sizeof record);
        records_.push_back(record);
    }
    partial_.erase(partial_.begin(), partial_.begin() + static_cast<long>(whole * sizeof(uint32_t)));
}

bool KilledChild::WaitForRecords(size_t count) {
    while (records_.size() < count) {
        if (read_fd_ < 0) return false;
        Collect(1000);
    }
    return true;
}

bool KilledChild::KillAfter(std::chrono::microseconds delay) {
    const auto end = std::chrono::steady_clock::now() + delay;
    while (read_fd_ >= 0) {
        // The cast cuts to whole milliseconds: of a 2500 us delay poll gets at most 2 ms, and the
        // loop after this one spins through the rest.
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        Collect(static_cast<int>(left.count()));
    }
    while (std::chrono::steady_clock::now() < end) {
        // Sub-millisecond rest of the delay (poll counts whole milliseconds).
    }
    Reap(true);
    // The pipe's write end closed with the child: drain to its end.
    const int64_t give_up = Now() + 10000;
    while (read_fd_ >= 0 && Now() < give_up) Collect(100);
    // SIGKILL does not change the status of a child that had already exited, so its own exit is
    // seen here and gives false.
    return WIFSIGNALED(status_) && WTERMSIG(status_) == SIGKILL;
}

void KilledChild::Reap(bool kill_it) {
    if (kill_it) kill(pid_, SIGKILL);
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

std::mt19937 &KillMomentRandom() {
    // Seeded, and the seed printed, at the first call only; later calls go on in the same
    // sequence.
    static std::mt19937 generator = [] {
        unsigned seed = std::random_device{}();
        std::printf("kill moments: seed %u\n", seed);
        return std::mt19937(seed);
    }();
    return generator;
}

}  // namespace qlx::test
