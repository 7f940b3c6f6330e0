// Standard output to /dev/null while a Silence lives: the event map prints
// every call there, and a benchmark must not measure the terminal.
#ifndef QLX_BENCH_SILENCE_H
#define QLX_BENCH_SILENCE_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace qlx::bench {

class Silence {
public:
    Silence() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
    ~Silence() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    Silence(const Silence &) = delete;
    Silence &operator=(const Silence &) = delete;

private:
    int saved_;
};

}  // namespace qlx::bench

#endif  // QLX_BENCH_SILENCE_H
