// The soak's command line.
#ifndef QLX_TESTS_SOAK_OPTIONS_H
#define QLX_TESTS_SOAK_OPTIONS_H

#include <cstdint>
#include <string>

namespace qlx::soak {

// A print from a signal handler is not async-signal-safe (the log drops it
// only inside a print of its own thread): TSan reports the handler's calls
// that it counts as unsafe there (the allocator, tzset) and the locks it
// takes in an order of its own, which says nothing of the library's
// threads. Off by default in a TSan build (--signal-prints asks for it).
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kTsanBuild = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kTsanBuild = true;
#else
inline constexpr bool kTsanBuild = false;
#endif
#else
inline constexpr bool kTsanBuild = false;
#endif

struct Options {
    int64_t seconds = 60;
    uint32_t processes = 4;
    uint32_t threads = 8;
    uint64_t seed = 0;
    bool seed_given = false;
    bool kill = true;                  // SIGKILL of a random worker, and its restart
    bool full_disk = false;            // the log directory on a small tmpfs that fills (root only)
    bool time_zone = true;             // TZ changes while the workers run
    bool rotate = true;                // the log grown sparsely past the rotation threshold
    bool kill_mid_write = false;       // SIGKILL without stopping the worker first
    bool long_fatal_lines = true;      // FatalErrorPrint lines beyond 4 KiB
    bool exit_cycles = true;           // DebugExit, DebugInit, DebugToggle while others print
    bool fork_prints = true;           // fork while others print, the child printing
    bool signal_prints = !kTsanBuild;  // prints from a signal handler that interrupts prints
    uint64_t log_mib_per_second = 0;   // the prints' pace; 0: the build's default
    std::string dir;                   // the run's scratch directory
    bool keep = false;                 // leave the run's files behind
};

// Parses the arguments; false with a message (the usage on --help).
bool ParseOptions(int argc, char **argv, Options *options, std::string *message);

}  // namespace qlx::soak

#endif
