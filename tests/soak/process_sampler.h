// The resident memory and open descriptors of every worker, sampled once a
// second, and the check that neither grows after the warm-up.
#ifndef QLX_TESTS_SOAK_PROCESS_SAMPLER_H
#define QLX_TESTS_SOAK_PROCESS_SAMPLER_H

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qlx::soak {

struct Sample {
    int64_t at_ns;
    uint64_t rss;  // anonymous and file-backed resident bytes, without shared memory
    uint32_t fds;
    uint32_t held_fds;  // fds less those that the threads' operations hold for a moment
};

// The descriptors that a worker's threads hold only for the length of one
// operation: those of the files in the INI directory (the lock file a thread
// waits on, the INI file it reads, the temporary file it writes) and of the
// registration file. How many are open at a moment swings with the
// contention between the threads, from none to all of them, and is no
// growth (the soak once counted 7 more at the end of a run than at its
// quiet baseline); `allowance` of them (a few for each thread) do not count
// in held_fds, only those beyond.
struct PassingFiles {
    std::vector<std::string> prefixes;  // of the canonical paths
    uint32_t allowance = 0;
};

struct ProcessSamples {
    uint32_t slot;
    uint32_t incarnation;
    pid_t pid;
    int64_t started_ns;
    bool running;
    std::vector<Sample> samples;
};

class ProcessSampler {
public:
    ProcessSampler() = default;
    ~ProcessSampler() { Stop(); }
    ProcessSampler(const ProcessSampler &) = delete;
    ProcessSampler &operator=(const ProcessSampler &) = delete;

    void Start(PassingFiles passing);
    void Stop();
    void Track(uint32_t slot, uint32_t incarnation, pid_t pid);
    void Untrack(pid_t pid);
    std::vector<ProcessSamples> all() const;

private:
    void Run();

    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<ProcessSamples> processes_;
    PassingFiles passing_;
};

// Reads one sample of a process; false when it is gone.
bool SampleProcess(pid_t pid, const PassingFiles &passing, Sample *out);

// Growth beyond the margins after the warm-up (`warmup_ns` after each
// process started) and before the stop (`until_ns`, when the workers wind
// down): empty when there is none, else a description. RSS is judged only
// where it means something (not under a sanitizer).
std::string GrowthOf(const ProcessSamples &p, int64_t warmup_ns, int64_t until_ns, bool judge_rss);

}  // namespace qlx::soak

#endif
