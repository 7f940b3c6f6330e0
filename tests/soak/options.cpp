/*
 * Turns the command line into an Options, reading the arguments once from left to right, so that a
 * later option overrides an earlier one. Options with a value go through a range check that also
 * steps over the value, while the fault switches are looked up in a table of names and fields. The
 * first bad argument ends the parse with false and a text ready to print, and what was set before
 * it stays set. A request for help ends the same way, with the usage as the text.
 */
#include "soak/options.h"

#include <cstdlib>
#include <cstring>

#include "soak/shared_state.h"

namespace qlx::soak {
namespace {

// The defaults named here repeat the initial values in Options by hand (60 seconds, 4 processes, 8
// threads) and have to change with them.
constexpr char kUsage[] =
    "usage: qlx_soak [options]\n"
    "  --seconds N       run for N seconds (default 60)\n"
    "  --minutes N       run for N minutes\n"
    "  --processes N     worker processes (default 4)\n"
    "  --threads N       threads per worker (default 8)\n"
    "  --seed N          the run's seed (default: from the clock; printed)\n"
    "  --log-rate N      the prints write about N MiB/s of messages in all (default 32, 8 in a\n"
    "                    sanitizer build), so that the checker keeps up\n"
    "  --dir D           the run's scratch directory (default: under the build tree)\n"
    "  --keep            keep the run's files (and every file of the log)\n"
    "Faults (on by default, but the full disk and the mid-write kill; --no-X turns one off):\n"
    "  --no-kill         no SIGKILL of a worker and its restart\n"
    "  --no-tz           no time zone changes\n"
    "  --no-rotate       no sparse growth of the log past the rotation threshold\n"
    "  --full-disk       the log directory on a small tmpfs that fills and is freed (root only)\n"
    "  --kill-mid-write  the SIGKILL comes without stopping the worker first, so that it may cut\n"
    "                    a write(2) short (by default the worker is stopped, then killed); a\n"
    "                    long run shows a few fragments glued to another process's line\n"
    "  --long-fatal-lines  FatalErrorPrint lines beyond 4 KiB, longer than a stream's buffer\n"
    "  --exit-cycles     DebugExit, DebugInit and DebugToggle while others print\n"
    "  --fork-prints     fork while others print; the child prints and exits\n"
    "  --signal-prints   a print from a signal handler that interrupts another print (off by\n"
    "                    default in a TSan build)\n"
    "  --log-faults      the last five\n"
    "  --no-faults       none of these\n"
    "  --all-faults      all of them\n"
    "Exits 0 when no violation was found, 1 otherwise, 2 on bad arguments.\n";

// Base 0 lets the prefix choose the base: 16, 0x10 and 020 all give sixteen. An overflow comes
// back as UINT64_MAX and is left to the caller's range check.
bool Number(const char *text, uint64_t *out) {
    // Null stands for an option that came last, with no value after it.
    if (text == nullptr || *text == '\0') return false;
    char *end = nullptr;
    *out = std::strtoull(text, &end, 0);
    // Refuses trailing text, as in "10s", and also text without digits, where end stays at the
    // start.
    return *end == '\0';
}

// The switch of a fault by its option, "--<name>" or "--no-<name>";
// null for any other argument.
bool *Fault(Options *o, const std::string &option) {
    // Built anew on each call, as the entries point into the caller's Options.
    const struct {
        const char *name;
        bool *on;
    } faults[] = {
        {"kill", &o->kill},
        {"full-disk", &o->full_disk},
        {"tz", &o->time_zone},
        {"rotate", &o->rotate},
        {"kill-mid-write", &o->kill_mid_write},
        {"long-fatal-lines", &o->long_fatal_lines},
        {"exit-cycles", &o->exit_cycles},
        {"fork-prints", &o->fork_prints},
        {"signal-prints", &o->signal_prints},
    };
    if (option.compare(0, 2, "--") != 0) return nullptr;
    // "--no-tz" and "--tz" both give "tz". The whole name must match, so "kill" does not also
    // catch "kill-mid-write".
    const std::string name = option.compare(0, 5, "--no-") == 0 ? option.substr(5) : option.substr(2);
    for (const auto &f : faults)
        if (name == f.name) return f.on;
    return nullptr;
}

}  // namespace

bool ParseOptions(int argc, char **argv, Options *o, std::string *message) {
    // Set before the loop, so that --dir can replace it.
    o->dir = QLX_SOAK_DIR;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        uint64_t n = 0;
        // Reads the value of the current option into n and, on success, moves i onto it; the
        // loop's own step then reaches the next option. On failure the message names the allowed
        // range.
        auto number = [&](uint64_t low, uint64_t high) {
            if (!Number(next, &n) || n < low || n > high) {
                *message =
                    a + " needs a number from " + std::to_string(low) + " to " + std::to_string(high) + "\n";
                return false;
            }
            ++i;
            return true;
        };
        if (a == "--seconds") {
            if (!number(1, 7 * 24 * 3600)) return false;
            o->seconds = static_cast<int64_t>(n);
        } else if (a == "--minutes") {
            // The same limit of seven days as for --seconds: 10080 minutes are 604800 seconds.
            // Both options write one field.
            if (!number(1, 7 * 24 * 60)) return false;
            o->seconds = static_cast<int64_t>(n) * 60;
        } else if (a == "--processes") {
            if (!number(1, kMaxProcesses)) return false;
            o->processes = static_cast<uint32_t>(n);
        } else if (a == "--threads") {
            if (!number(kMinThreads, kMaxThreads)) return false;
            o->threads = static_cast<uint32_t>(n);
        } else if (a == "--seed") {
            if (!number(0, UINT64_MAX)) return false;
            o->seed = n;
            // Tells a seed of 0 that was asked for from the default 0.
            o->seed_given = true;
        } else if (a == "--no-faults" || a == "--all-faults") {
            // Sets all nine switches to the result of the comparison, true only for --all-faults.
            // A single switch after it still counts: "--no-faults --kill" leaves just the kill on.
            // A new fault belongs here as well as in the table of Fault.
            o->kill = o->full_disk = o->time_zone = o->rotate = o->kill_mid_write = o->long_fatal_lines =
                o->exit_cycles = o->fork_prints = o->signal_prints = a == "--all-faults";
        } else if (a == "--log-faults" || a == "--known-defects") {  // the older name kept for scripts
            // Only turns these five on; the other four keep their state.
            o->kill_mid_write = o->long_fatal_lines = o->exit_cycles = o->fork_prints = o->signal_prints =
                true;
        } else if (bool *fault = Fault(o, a)) {
            *fault = a.compare(0, 5, "--no-") != 0;
        } else if (a == "--log-rate") {
            // Zero is refused because in Options it means the build's default pace.
            if (!number(1, 4096)) return false;
            o->log_mib_per_second = n;
        } else if (a == "--dir") {
            if (next == nullptr) {
                *message = "--dir needs a directory\n";
                return false;
            }
            o->dir = next;
            ++i;
        } else if (a == "--keep") {
            o->keep = true;
        } else if (a == "--help" || a == "-h") {
            *message = kUsage;
            return false;
        } else {
            *message = "unknown argument " + a + "\n" + kUsage;
            return false;
        }
    }
    return true;
}

}  // namespace qlx::soak
