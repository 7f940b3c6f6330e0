// The wall clock as the log reads it once for each batch of lines: the
// second that goes into the lines' time field, and a count of milliseconds
// for the checks that run at most every few of them. On Linux the coarse
// clock, which reads the time of the kernel's last tick without a system
// call (time() reads the same clock); elsewhere, and in builds with
// QLX_PORTABLE_SEAM, the precise one.
#ifndef QLX_PORT_CLOCK_H
#define QLX_PORT_CLOCK_H

#include <time.h>

#include <cstdint>

namespace qlx::port {

struct WallTime {
    time_t second;
    int64_t ms;  // since the epoch; moves back when the clock is set back
};

inline WallTime ReadWallClock() noexcept {
    struct timespec now = {};
#if defined(__linux__) && defined(CLOCK_REALTIME_COARSE) && !defined(QLX_PORTABLE_SEAM)
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
#else
    clock_gettime(CLOCK_REALTIME, &now);
#endif
    return {now.tv_sec, static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000};
}

}  // namespace qlx::port

#endif  // QLX_PORT_CLOCK_H
