// A forked child that works in a loop until the parent kills it with
// SIGKILL, for the crash-safety tests. The child reports its progress as
// fixed-size records through a pipe; the parent collects them while it
// waits, so the child never blocks on a full pipe, and after the kill it
// holds exactly the records whose write had returned.
#ifndef QLX_TESTS_COMMON_KILLED_CHILD_H
#define QLX_TESTS_COMMON_KILLED_CHILD_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace qlx::test {

class KilledChild {
public:
    // Reports one record from inside the child; async-signal-safe.
    using Report = std::function<void(uint32_t)>;

    // Forks; the child runs `body` and _exits when it returns. The calling
    // process must be single-threaded.
    explicit KilledChild(const std::function<void(const Report &)> &body);
    ~KilledChild();  // kills and reaps a child that is still running
    KilledChild(const KilledChild &) = delete;
    KilledChild &operator=(const KilledChild &) = delete;

    // Collects records until at least `count` have arrived; false when the
    // child ended first.
    bool WaitForRecords(size_t count);
    // Collects records for `delay`, then sends SIGKILL, reaps the child and
    // collects whatever it had written. True when SIGKILL ended the child
    // (false when it exited on its own first).
    bool KillAfter(std::chrono::microseconds delay);
    const std::vector<uint32_t> &records() const { return records_; }

private:
    void Collect(int timeout_ms);
    void Reap(bool kill);

    pid_t pid_ = -1;
    int read_fd_ = -1;
    int status_ = 0;
    std::vector<uint32_t> records_;
    std::vector<unsigned char> partial_;
};

// A generator for the kill moments, seeded from the system and the seed
// printed, so that a failing run can be told apart from the others.
std::mt19937 &KillMomentRandom();

}  // namespace qlx::test

#endif
