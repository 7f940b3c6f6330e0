// Faults of the log's own calls, each with its option (on by default):
// - DebugExit, DebugInit and DebugToggle again while others print (a
//   printer must not use what the exit freed);
// - fork while other threads print (the child must not hang in its first
//   print on a lock that a thread of the parent held);
// - a print from a signal handler that interrupts a print (it must not hang
//   on its own thread's log).
// A hang shows as a worker that makes no progress (the supervisor's
// watchdog), a use after free as a crash or a sanitizer report.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "qlx_log.h"
#include "soak/worker.h"

namespace qlx::soak {
namespace {

constexpr int64_t kCycleSpacingNs = 100000000;
constexpr int64_t kForkSpacingNs = 100000000;
constexpr int64_t kSignalSpacingNs = 100000000;
constexpr int kForkWaitMs = 10000;

std::atomic<int64_t> g_last_cycle{0};
std::atomic<int64_t> g_last_fork{0};
std::atomic<int64_t> g_last_signal{0};

void PrintFromHandler(int) {
    // Not async-signal-safe: only where the log drops it, inside a print of
    // its thread (see InPrint).
    if (InPrint::active) DebugPrint("SIGNALED");
}

}  // namespace

void InstallSignalPrints(Worker &w) {
    if (w.state().config.fault_signal_prints == 0) return;
    struct sigaction action {};
    action.sa_handler = PrintFromHandler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
}

void ExitCycle(ThreadContext &c) {
    Worker &w = *c.worker;
    if (w.state().config.fault_exit_cycles == 0 || !Spaced(g_last_cycle, kCycleSpacingNs)) return;
    SwitchLock lock(w.state());
    if (w.state().stop.load()) return;
    w.Count(Family::kLogControl);
    std::lock_guard<std::mutex> guard(w.mask_change);
    w.log_generation.fetch_add(1);
    w.mask_generation.fetch_add(1);
    DebugExit();
    DebugInit(w.state().config.log_dir);
    for (int i = 0; i < 13; ++i) w.levels[i].store(w.ini_levels[i]);
    w.mask_generation.fetch_add(1);
    if (!SupervisorHoldsLog(w)) return;
    DebugToggle();
    if (GetDebugState() == 1) w.log_generation.fetch_add(1);
}

void ForkWhilePrinting(ThreadContext &c) {
    Worker &w = *c.worker;
    if (w.state().config.fault_fork_prints == 0 || !Spaced(g_last_fork, kForkSpacingNs)) return;
    w.Count(Family::kLogControl);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with a killed worker
        DebugPrint("FORKED");
        _exit(0);
    }
    if (pid < 0) return;
    for (int waited = 0; waited < kForkWaitMs; waited += 10) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    w.shared.Report(Violation::kHang, "slot %u: a child forked while others print did not end in %d ms",
                    w.slot, kForkWaitMs);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

void SignalAPrinter(ThreadContext &c) {
    Worker &w = *c.worker;
    if (w.state().config.fault_signal_prints == 0 || !Spaced(g_last_signal, kSignalSpacingNs)) return;
    std::lock_guard<std::mutex> guard(w.running_lock);
    const uint32_t target = static_cast<uint32_t>(c.Below(w.running.size()));
    if (!w.running[target]) return;
    w.Count(Family::kLogControl);
    pthread_kill(w.threads[target], SIGUSR1);
}

}  // namespace qlx::soak
