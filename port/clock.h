// A cheap monotonic clock in milliseconds, for checks that must run at
// least every few milliseconds on a hot path: on Linux the coarse clock
// (read from the vDSO without a system call, a few milliseconds of
// resolution), elsewhere the plain monotonic clock.
#ifndef QLX_PORT_CLOCK_H
#define QLX_PORT_CLOCK_H

#include <time.h>

#include <cstdint>

namespace qlx::port {

inline uint64_t CoarseMillis() noexcept {
#if defined(CLOCK_MONOTONIC_COARSE) && !defined(QLX_PORTABLE_SEAM)
    constexpr clockid_t kClock = CLOCK_MONOTONIC_COARSE;
#else
    constexpr clockid_t kClock = CLOCK_MONOTONIC;
#endif
    struct timespec now;
    if (clock_gettime(kClock, &now) != 0) return 0;
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace qlx::port

#endif  // QLX_PORT_CLOCK_H
