#include "soak/supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <atomic>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/process_memory.h"
#include "qlx_config.h"
#include "qlx_log.h"
#include "qlx_paths.h"
#include "qlx_sdo.h"
#include "qlx_string.h"
#include "soak/config_files.h"
#include "soak/faults.h"
#include "soak/line_code.h"
#include "soak/log_check.h"
#include "soak/log_holder.h"
#include "soak/process_sampler.h"
#include "soak/report.h"
#include "soak/sdo_sets.h"
#include "soak/shared_state.h"
#include "soak/worker.h"

extern char **environ;

namespace fs = std::filesystem;

namespace qlx::soak {
namespace {

// The tmpfs of the full-disk fault: room for the log and its eight backups
// as the rotation fault keeps them (each grown past the threshold at about
// kRotateData of lines), or for eight whole backups without it.
constexpr uint32_t kSmallDiskMiB = 384;
constexpr uint32_t kSmallDiskNoRotateMiB = 1200;
constexpr uint64_t kRotateData = 16ull << 20;
// The small disk runs low below this much room (see WatchSpace).
constexpr uint64_t kLowSpace = 16ull << 20;
constexpr int64_t kSpaceLookNs = 2000000;
// A growth follows the last move (a rotation or PushLog) by this much at
// least, and only once every running worker has begun this many prints
// since the last growth: each has then followed the move (a worker looks
// at the file's name every few milliseconds and every 1024 of its lines)
// long before the file it may lag on could be shifted out as the oldest
// backup.
constexpr int64_t kMoveSpacingNs = 250000000;
constexpr uint64_t kPrintsBetweenGrowths = 8192;
constexpr int64_t kSecond = 1000000000;
// Files the checker may fall behind by before it passes over the oldest.
constexpr size_t kMaxBacklog = 24;

// Under a sanitizer the workers are slower and their RSS means nothing.
constexpr bool kSanitized = !qlx::test::kRssMeaningful;

// A worker whose operations do not advance for this long is hung.
constexpr int64_t kStallNs = (kSanitized ? 120 : 30) * 1000000000ll;

std::string SelfPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    return path;
}

std::string Tail(const std::string &path, size_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text.size() > bytes) text = text.substr(text.size() - bytes);
    return text;
}

class Run {
    // A running worker.
    struct Child {
        uint32_t slot;
        uint32_t incarnation;
        std::string err;
        int64_t started_ns;
        uint64_t ops = 0;
        int64_t progress_ns = 0;
    };

public:
    explicit Run(const Options &o) : o_(o), random_(o.seed) {}

    int Main() {
        start_ns_ = NowNs();
        start_time_ = time(nullptr);
        if (!Prepare()) return 1;
        holder_ = std::make_unique<LogHolder>(log_path_, archive_dir_, state());
        holder_->Start();
        LogCheckInput in;
        in.dump_reference = dump_reference_;
        in.start_time = start_time_;
        in.zone_offsets = zone_offsets_;
        in.mid_write_kills = o_.kill_mid_write;
        for (const char *p : state().config.passphrases) in.passphrases.emplace_back(p);
        checker_ = std::make_unique<LogChecker>(shared_, in);
        checker_thread_ = std::thread([this] { CheckerLoop(); });
        sampler_.Start(PassingFilesOf());
        if (disk_) space_thread_ = std::thread([this] { WatchSpace(); });
        for (uint32_t s = 0; s < o_.processes; ++s) Spawn(s);
        Loop();
        Finish();
        return Check();
    }

private:
    SharedState &state() const { return shared_.state(); }

    bool Prepare() {
        std::error_code ec;
        fs::remove_all(o_.dir, ec);
        log_dir_ = o_.dir + "/log";
        ini_dir_ = o_.dir + "/ini";
        cal_dir_ = o_.dir + "/calibration";
        workers_dir_ = o_.dir + "/workers";
        for (const std::string &d : {log_dir_, ini_dir_, cal_dir_, workers_dir_})
            fs::create_directories(d, ec);
        fs::create_directories(QLX_DEFAULT_LOG_DIR, ec);  // the fatal print's file while a log is off
        log_path_ = log_dir_ + "//pelmora.log";
        self_ = SelfPath();
        if (o_.full_disk) {
            std::string why;
            disk_ = MountSmallDisk(log_dir_, o_.rotate ? kSmallDiskMiB : kSmallDiskNoRotateMiB, &why);
            if (!disk_) {
                disk_note_ = "skipped (" + why + ")";
                std::printf("soak: full-disk fault skipped: %s\n", why.c_str());
            }
        }
        archive_dir_ = log_dir_ + "/archive";
        fs::create_directories(archive_dir_, ec);
        std::string why;
        if (!WriteConfigFiles(ini_dir_, &why)) {
            std::fprintf(stderr, "soak: %s\n", why.c_str());
            return false;
        }
        shared_ = Shared::Create();
        RunConfig &c = state().config;
        c.seed = o_.seed;
        c.processes = o_.processes;
        c.threads = o_.threads;
        c.fault_tz = o_.time_zone;
        c.fault_kill = o_.kill;
        c.fault_full = disk_;
        c.fault_rotate = o_.rotate;
        c.long_fatal_lines = o_.long_fatal_lines;
        c.fault_exit_cycles = o_.exit_cycles;
        c.fault_fork_prints = o_.fork_prints;
        c.fault_signal_prints = o_.signal_prints;
        const uint64_t mib = o_.log_mib_per_second != 0 ? o_.log_mib_per_second : (kSanitized ? 8 : 32);
        c.log_bytes_per_second = mib << 20;
        std::snprintf(c.log_dir, sizeof c.log_dir, "%s", log_dir_.c_str());
        std::snprintf(c.ini_dir, sizeof c.ini_dir, "%s", ini_dir_.c_str());
        // Capitals, digits and dashes: no line of the workers holds them so.
        for (int i = 0; i < 3; ++i)
            std::snprintf(c.passphrases[i], sizeof c.passphrases[i], "PW-%016" PRIX64 "-%d", random_(), i);
        for (int i = 0; i < 4; ++i) zone_offsets_.push_back(kZoneOffsets[i]);
        if (!o_.time_zone) zone_offsets_ = {0};
        // The environment of the workers: the zone they start in is known.
        for (char **e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "TZ=", 3) != 0) env_.emplace_back(*e);
        env_.emplace_back("TZ=UTC0");
        if (!Calibrate()) return false;
        std::printf("soak: %s, seed %" PRIu64 ", %u processes x %u threads, %" PRId64 " s; faults: %s\n",
                    kSanitized ? "sanitizer build" : "release build", o_.seed, o_.processes, o_.threads,
                    o_.seconds, Faults().c_str());
        std::fflush(stdout);
        return true;
    }

    // The files the workers' threads open for one operation each: the INI
    // directory's (a thread holds the lock file, the INI file and its
    // temporary file at most), the registration file and the log's lock
    // file of a shift.
    PassingFiles PassingFilesOf() const {
        std::error_code ec;
        PassingFiles passing;
        passing.prefixes = {fs::weakly_canonical(ini_dir_, ec).string() + "/",
                            fs::weakly_canonical(QLX_REGISTRATION_FILE, ec).string(),
                            fs::weakly_canonical(log_path_ + ".lock", ec).string()};
        passing.allowance = 3 * o_.threads;
        return passing;
    }

    std::string Faults() const {
        std::string f;
        if (o_.kill) f += o_.kill_mid_write ? "kill (mid-write) " : "kill ";
        if (disk_) f += "full-disk ";
        if (o_.time_zone) f += "tz ";
        if (o_.rotate) f += "rotate ";
        if (o_.long_fatal_lines) f += "long-fatal-lines ";
        if (o_.exit_cycles) f += "exit-cycles ";
        if (o_.fork_prints) f += "fork-prints ";
        if (o_.signal_prints) f += "signal-prints ";
        return f.empty() ? "none" : f;
    }

    // Runs this program with the arguments, its standard output thrown
    // away and its standard error into the file; the child's pid.
    pid_t Start(const std::vector<std::string> &args, const std::string &err_path) {
        std::vector<char *> argv;
        argv.reserve(args.size() + 1);
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char *> envp;
        envp.reserve(env_.size() + 1);
        for (const std::string &e : env_) envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        std::fflush(nullptr);
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            // Only async-signal-safe calls until the exec. A worker goes
            // with a supervisor that dies (or is stopped by the user), so
            // that no orphan goes on writing the run's files.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            const int out = open("/dev/null", O_WRONLY);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0 && out != 1) {
                dup2(out, 1);
                close(out);
            }
            if (err >= 0 && err != 2) {
                dup2(err, 2);
                close(err);
            }
            fcntl(shared_.fd(), F_SETFD, 0);
            execve(self_.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        return pid;
    }

    bool Calibrate() {
        const pid_t pid = Start({self_, "--calibrate", std::to_string(shared_.fd()), cal_dir_},
                                workers_dir_ + "/calibration.err");
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "soak: the calibration run failed:\n%s\n",
                         Tail(workers_dir_ + "/calibration.err", 2000).c_str());
            return false;
        }
        std::ifstream in(cal_dir_ + "//pelmora.log");
        const std::string marker = "QUEUE: " + DumpPrefix(0, 0);
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(marker);
            if (at != std::string::npos)
                dump_reference_.push_back(NormaliseDumpLine(line.substr(at + marker.size())));
        }
        if (dump_reference_.size() < 4) {
            std::fprintf(stderr, "soak: the calibration dump holds %zu lines\n", dump_reference_.size());
            return false;
        }
        return true;
    }

    void Spawn(uint32_t slot) {
        SlotRecord &s = state().slots[slot];
        s.ready.store(0);
        const uint32_t inc = s.incarnation.load();
        const std::string err =
            workers_dir_ + "/worker-" + std::to_string(slot) + "-" + std::to_string(inc) + ".err";
        const pid_t pid = Start({self_, "--worker", std::to_string(shared_.fd()), std::to_string(slot)}, err);
        if (pid < 0) {
            shared_.Report(Violation::kHarness, "cannot start worker %u", slot);
            return;
        }
        s.pid.store(pid);
        slots_[pid] = {slot, inc, err, NowNs(), 0, NowNs()};
        std::lock_guard<std::mutex> guard(pids_lock_);
        pids_.insert(pid);
        sampler_.Track(slot, inc, pid);
    }

    void Forget(pid_t pid) {
        sampler_.Untrack(pid);
        std::lock_guard<std::mutex> guard(pids_lock_);
        pids_.erase(pid);
    }

    // True when a worker has the file open.
    bool Held(uint64_t dev, uint64_t ino) {
        std::set<pid_t> pids;
        {
            std::lock_guard<std::mutex> guard(pids_lock_);
            pids = pids_;
        }
        std::error_code ec;
        for (pid_t pid : pids) {
            const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
            for (const auto &entry : fs::directory_iterator(fds, ec)) {
                struct stat st;
                if (stat(entry.path().c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == dev &&
                    static_cast<uint64_t>(st.st_ino) == ino)
                    return true;
            }
        }
        return false;
    }

    // Checks the files in the order they stood at the log path, each once
    // no worker has it open and a newer one stands there; with `all`, the
    // rest too (the workers are gone). A checker too far behind passes over
    // the oldest, so that the archive does not fill the disk.
    void CheckReady(bool all) {
        const std::vector<LogFileSeen> seen = holder_->seen();
        while (next_file_ < seen.size()) {
            const LogFileSeen &f = seen[next_file_];
            const bool behind = seen.size() - next_file_ > kMaxBacklog;
            if (!all && !behind && (next_file_ + 1 >= seen.size() || Held(f.dev, f.ino))) break;
            if (f.archived.empty() || behind) {
                checker_->SkipFile();
            } else {
                checker_->CheckFile(f.archived, "file " + std::to_string(next_file_) + " of the log");
            }
            if (!f.archived.empty() && !o_.keep) unlink(f.archived.c_str());
            ++next_file_;
            state().files_checked.store(static_cast<uint32_t>(next_file_));
        }
    }

    void CheckerLoop() {
        while (!checker_stop_.load()) {
            CheckReady(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    void Restart(uint32_t slot) {
        state().slots[slot].incarnation.fetch_add(1);
        ++restarts_;
        Spawn(slot);
    }

    // Reaps workers that ended; one that ended without being killed crashed.
    void Reap(bool stopping) {
        for (;;) {
            int status = 0;
            const pid_t pid = waitpid(-1, &status, WNOHANG);
            if (pid <= 0) return;
            Ended(pid, status, stopping);
        }
    }

    void Ended(pid_t pid, int status, bool stopping) {
        auto it = slots_.find(pid);
        if (it == slots_.end()) return;
        const Child child = it->second;
        slots_.erase(it);
        Forget(pid);
        const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0 && stopping;
        if (!clean) {
            char how[64];
            if (WIFSIGNALED(status)) {
                std::snprintf(how, sizeof how, "signal %d", WTERMSIG(status));
            } else {
                std::snprintf(how, sizeof how, "exit status %d", WEXITSTATUS(status));
            }
            shared_.Report(Violation::kCrash, "worker %u incarnation %u ended by %s; its stderr ends: %.200s",
                           child.slot, child.incarnation, how, Tail(child.err, 200).c_str());
        }
        if (!stopping) Restart(child.slot);
    }

    // Kills a random worker, never the first one when there are several:
    // it lives the whole run, so that its memory and descriptors are judged
    // over all of it.
    void KillOne() {
        std::vector<std::pair<pid_t, Child>> ready;
        for (const auto &[pid, child] : slots_)
            if ((child.slot != 0 || o_.processes == 1) && state().slots[child.slot].ready.load() &&
                NowNs() - child.started_ns > kSecond)
                ready.emplace_back(pid, child);
        if (ready.empty()) return;
        const auto [pid, child] = ready[random_() % ready.size()];
        Kill(pid, child);
    }

    void Kill(pid_t pid, const Child &child) {
        pthread_mutex_t *lock = &state().switch_lock;
        if (pthread_mutex_lock(lock) == EOWNERDEAD) pthread_mutex_consistent(lock);
        KillWorker(pid, o_.kill_mid_write);
        int status = 0;
        waitpid(pid, &status, 0);
        pthread_mutex_unlock(lock);
        killed_.insert({child.slot, child.incarnation});
        ++kills_;
        const uint32_t slot = child.slot;
        slots_.erase(pid);
        Forget(pid);
        Restart(slot);
    }

    // Where a hung worker's threads are, when gdb is at hand: printed on
    // the standard error, since the run's files may not be kept.
    void PrintStacks(pid_t pid, const Child &child) {
        const std::string out = workers_dir_ + "/hang-" + std::to_string(child.slot) + "-" +
                                std::to_string(child.incarnation) + ".txt";
        const std::string command = "command -v gdb >/dev/null 2>&1 && timeout 120 gdb -p " +
                                    std::to_string(pid) + " -batch -ex 'thread apply all bt' >'" + out +
                                    "' 2>&1";
        if (std::system(command.c_str()) != 0) return;
        std::fprintf(stderr, "soak: the threads of worker %u incarnation %u:\n%s\n", child.slot,
                     child.incarnation, Tail(out, 65536).c_str());
    }

    // A worker whose operations stop counting is hung: it is reported and
    // killed, and the run goes on with its next incarnation.
    void Watch() {
        const int64_t now = NowNs();
        for (auto &[pid, child] : slots_) {
            uint64_t ops = 0;
            for (const auto &n : state().slots[child.slot].ops) ops += n.load();
            if (ops != child.ops) {
                child.ops = ops;
                child.progress_ns = now;
            }
        }
        for (const auto &[pid, child] : slots_) {
            if (now - std::max(child.progress_ns, child.started_ns) < kStallNs) continue;
            shared_.Report(Violation::kHang, "worker %u incarnation %u made no progress for %lld s",
                           child.slot, child.incarnation, static_cast<long long>(kStallNs / kSecond));
            PrintStacks(pid, child);
            const Child copy = child;
            Kill(pid, copy);
            return;  // slots_ changed
        }
    }

    bool Grow() {
        for (const auto &[pid, child] : slots_) {
            const SlotRecord &r = state().slots[child.slot];
            if (r.ready.load() && r.printed.load() < printed_at_growth_[child.slot] + kPrintsBetweenGrowths)
                return false;
        }
        if (UncheckedFiles(state()) >= kMaxUncheckedFiles) return false;
        int64_t before = state().last_move_ns.load();
        if (NowNs() - before < kMoveSpacingNs ||
            !state().last_move_ns.compare_exchange_strong(before, NowNs()))
            return false;
        // Only the file the holder has taken up (and kept): the rotation
        // moves it.
        if (!GrowLogPastRotation(log_path_, state().held_dev.load(), state().held_ino.load())) return false;
        ++growths_;
        for (uint32_t s = 0; s < o_.processes; ++s) printed_at_growth_[s] = state().slots[s].printed.load();
        return true;
    }

    void FillDisk() {
        DiskFiller filler(log_dir_);
        SetFull(&filling_, true);
        filler.Fill();
        ++fills_;
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + random_() % 1200));
        filler.Free();
        SetFull(&filling_, false);
    }

    // full_generation is odd while the disk is being filled or runs low by
    // itself: the log, its backups, the backup being cut down and the
    // archive's files not yet checked can use up the small disk too, and a
    // print is owed to the file only while there is room for it.
    void SetFull(bool *flag, bool on) {
        std::lock_guard<std::mutex> guard(full_lock_);
        const bool before = filling_ || low_;
        if (flag == &low_ && on && !low_ && !filling_) ++low_spells_;
        *flag = on;
        if (before != (filling_ || low_)) state().full_generation.fetch_add(1);
    }

    // Looks at the small disk's room every kSpaceLookNs: the prints write
    // some tens of MiB a second at most, so less than kLowSpace is used up
    // between two looks, and a disk with more than that room at a look has
    // room for every line until the next.
    void WatchSpace() {
        while (!space_stop_.load()) {
            struct statvfs vfs;
            if (statvfs(log_dir_.c_str(), &vfs) == 0) {
                SetFull(&low_, static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize < kLowSpace);
            }
            std::this_thread::sleep_for(std::chrono::nanoseconds(kSpaceLookNs));
        }
    }

    int64_t Jitter(int64_t low_ms, int64_t high_ms) {
        return (low_ms + static_cast<int64_t>(random_() % static_cast<uint64_t>(high_ms - low_ms + 1))) *
               1000000;
    }

    void Loop() {
        const int64_t end = start_ns_ + o_.seconds * kSecond;
        int64_t next_kill = start_ns_ + Jitter(2000, 6000);
        int64_t next_grow = start_ns_ + Jitter(3000, 6000);
        int64_t next_fill = start_ns_ + Jitter(5000, 10000);
        while (NowNs() < end) {
            Reap(false);
            Watch();
            const int64_t now = NowNs();
            // Faults stop a few seconds before the end, so that the last
            // incarnations run long enough to be checked.
            const bool late = now > end - 3 * kSecond;
            if (o_.kill && !late && now >= next_kill) {
                KillOne();
                next_kill = NowNs() + Jitter(2000, 6000);
            }
            if (o_.rotate && (now >= next_grow || holder_->DataBytes() > kRotateData) && Grow())
                next_grow = NowNs() + Jitter(3000, 6000);
            if (disk_ && !late && now >= next_fill) {
                FillDisk();
                next_fill = NowNs() + Jitter(6000, 12000);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void Finish() {
        state().stop.store(1);
        const int64_t stop_ns = NowNs();
        stop_ns_ = stop_ns;
        const int64_t limit = NowNs() + (kSanitized ? 300 : 120) * kSecond;
        while (!slots_.empty() && NowNs() < limit) {
            Reap(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (const auto &[pid, child] : slots_) {
            shared_.Report(Violation::kHang, "worker %u incarnation %u did not end after the stop",
                           child.slot, child.incarnation);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        slots_.clear();
        end_time_ = time(nullptr);
        elapsed_ns_ = NowNs() - start_ns_;
        const int64_t stopped = NowNs();
        sampler_.Stop();
        space_stop_.store(true);
        if (space_thread_.joinable()) space_thread_.join();
        holder_->Stop();
        checker_stop_.store(true);
        checker_thread_.join();
        CheckReady(true);
        std::printf(
            "soak: the workers ended %.1f s after the stop; the last files were checked %.1f s later\n",
            static_cast<double>(stopped - stop_ns) / 1e9, static_cast<double>(NowNs() - stopped) / 1e9);
    }

    int Check() {
        ScanStderr();
        // Every file that stood at the path went through the archive.
        const std::vector<LogFileSeen> seen = holder_->seen();
        for (int n = 8; n >= 0; --n) {
            const std::string f = n == 0 ? log_path_ : log_path_ + "." + std::to_string(n);
            struct stat st;
            if (stat(f.c_str(), &st) != 0) continue;
            bool known = false;
            for (const LogFileSeen &s : seen)
                known = known || (s.ino == static_cast<uint64_t>(st.st_ino) &&
                                  s.dev == static_cast<uint64_t>(st.st_dev));
            if (!known)
                shared_.Report(Violation::kHarness, "%s never stood at the log path for the supervisor",
                               f.c_str());
        }
        LogCheckEnd end;
        end.end_time = end_time_;
        end.disk_filled = fills_ > 0;
        end.killed = killed_;
        const LogCheckStats log = checker_->Finish(end);
        CheckIni();
        ScanForPassphrases();
        const std::vector<ProcessSamples> processes = sampler_.all();
        const int64_t warmup =
            std::min<int64_t>(60 * kSecond, std::max<int64_t>(5 * kSecond, o_.seconds * kSecond / 4));
        for (const ProcessSamples &p : processes) {
            const std::string growth = GrowthOf(p, warmup, stop_ns_, !kSanitized);
            if (!growth.empty()) shared_.Report(Violation::kGrowth, "%s", growth.c_str());
        }
        Report report;
        report.title = "soak: " + std::to_string(o_.seconds) + " s, " + std::to_string(o_.processes) +
                       " processes x " + std::to_string(o_.threads) + " threads, seed " +
                       std::to_string(o_.seed) + ", faults: " + Faults();
        if (!disk_note_.empty()) report.title += "(full-disk " + disk_note_ + ")";
        report.elapsed_s = static_cast<double>(elapsed_ns_) / 1e9;
        report.log = log;
        report.kills = kills_;
        report.restarts = restarts_;
        report.growths = growths_;
        report.file_moves = seen.empty() ? 0 : seen.size() - 1;
        report.fills = fills_;
        report.low_spells = low_spells_;
        report.processes = processes;
        report.rss_judged = !kSanitized;
        PrintReport(shared_, report);
        if (!o_.keep) {
            std::error_code ec;
            fs::remove_all(o_.dir, ec);
        } else if (disk_) {
            // The tmpfs goes with this process's mount namespace.
            const std::string copy = "cp -a --sparse=always '" + log_dir_ + "' '" + o_.dir + "/log-kept'";
            if (std::system(copy.c_str()) != 0)
                std::printf("soak: cannot keep a copy of the log directory\n");
        }
        uint32_t violations = 0;
        for (uint32_t k = 0; k < static_cast<uint32_t>(Violation::kCount); ++k)
            violations += state().violation_counts[k].load();
        return violations == 0 ? 0 : 1;
    }

    void ScanStderr() {
        static const char *const kReports[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                               "WARNING: ThreadSanitizer",
                                               "runtime error:", "SUMMARY: UndefinedBehaviorSanitizer"};
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(workers_dir_, ec)) {
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                bool hit = false;
                for (const char *r : kReports) hit = hit || line.find(r) != std::string::npos;
                if (hit) {
                    shared_.Report(Violation::kSanitizer, "%s: %.300s", entry.path().filename().c_str(),
                                   line.c_str());
                    break;
                }
            }
        }
    }

    void CheckIni() {
        for (uint32_t s = 0; s < o_.processes; ++s) {
            for (uint32_t t = 0; t < o_.threads; ++t) {
                for (uint32_t k = 0; k < kKeysPerThread; ++k) {
                    const IniKeyRecord &r = state().slots[s].keys[t][k];
                    const uint64_t issued = r.issued.load();
                    const uint64_t acked = r.acked.load();
                    if (issued == 0) continue;
                    char value[64] = "";
                    uint32_t size = sizeof value;
                    const std::string key = IniKey(s, t, k);
                    const int32_t rc = SSGetPrivateIniValue2(kIniSection, key.c_str(), value, &size);
                    uint64_t v = 0;
                    if (rc == 0 && value[0] == 'v') v = std::strtoull(value + 1, nullptr, 10);
                    const bool right = rc == 0 ? (v >= acked && v <= issued) : acked == 0;
                    if (!right)
                        shared_.Report(Violation::kIni,
                                       "at the end %s gave %d \"%s\"; acknowledged v%" PRIu64
                                       ", begun v%" PRIu64,
                                       key.c_str(), rc, value, acked, issued);
                }
            }
        }
    }

    void ScanForPassphrases() {
        const RunConfig &c = state().config;
        std::error_code ec;
        for (const std::string &dir : {log_dir_, ini_dir_, std::string(QLX_DEFAULT_LOG_DIR)}) {
            for (const auto &entry : fs::recursive_directory_iterator(dir, ec)) {
                if (!entry.is_regular_file(ec)) continue;
                const std::string text = ReadData(entry.path());
                for (const char *p : c.passphrases)
                    if (text.find(p) != std::string::npos)
                        shared_.Report(Violation::kPassphrase, "%s holds the passphrase %s",
                                       entry.path().c_str(), p);
            }
        }
    }

    const Options &o_;
    std::mt19937_64 random_;
    Shared shared_;
    std::string self_, log_dir_, ini_dir_, cal_dir_, workers_dir_, log_path_;
    bool disk_ = false;
    std::string disk_note_;
    std::vector<std::string> env_;
    std::vector<long> zone_offsets_;
    std::vector<std::string> dump_reference_;
    std::unique_ptr<LogHolder> holder_;
    std::unique_ptr<LogChecker> checker_;
    std::thread checker_thread_;
    std::thread space_thread_;
    std::atomic<bool> space_stop_{false};
    std::mutex full_lock_;
    bool filling_ = false;  // these three under full_lock_
    bool low_ = false;
    uint64_t low_spells_ = 0;  // the times the disk ran low while not being filled
    std::atomic<bool> checker_stop_{false};
    size_t next_file_ = 0;
    std::mutex pids_lock_;
    std::set<pid_t> pids_;
    std::string archive_dir_;
    ProcessSampler sampler_;
    std::map<pid_t, Child> slots_;
    std::set<std::pair<uint32_t, uint32_t>> killed_;
    uint64_t kills_ = 0, restarts_ = 0, growths_ = 0, fills_ = 0;
    uint64_t printed_at_growth_[kMaxProcesses] = {};
    int64_t start_ns_ = 0, elapsed_ns_ = 0, stop_ns_ = 0;
    int64_t start_time_ = 0, end_time_ = 0;
};

}  // namespace

int RunSupervisor(const Options &options) {
    Options o = options;
    if (!o.seed_given) o.seed = static_cast<uint64_t>(NowNs()) ^ (static_cast<uint64_t>(getpid()) << 40);
    return Run(o).Main();
}

int RunCalibration(int shared_fd, const char *dir) {
    const Shared shared = Shared::Attach(shared_fd);
    DebugInit(dir);
    DebugToggle();
    if (GetDebugState() != 1) return 1;
    {
        DumpSet set;
        set.Build(shared.state().config);
        sm_string prefix = sm_create();
        sm_strcat(prefix, DumpPrefix(0, 0).c_str());
        PrintPropertySet2(0, 0, set.set(), prefix);
        sm_destroy(prefix);
    }
    DebugExit();
    return 0;
}

}  // namespace qlx::soak
