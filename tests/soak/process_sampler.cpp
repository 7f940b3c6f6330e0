#include "soak/process_sampler.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "soak/shared_state.h"

namespace qlx::soak {
namespace {

// What a long-running process may gain after its warm-up: the catalogue
// text that every repeated DebugInit appends to (documented), the event
// map's entries between frees, the allocator's own swings.
constexpr uint64_t kRssMarginBytes = 4ull << 20;
constexpr double kRssMarginShare = 0.10;
constexpr uint32_t kFdMargin = 4;
// The window after the warm-up that gives the baseline, and the samples at
// the end that are compared with it.
constexpr int64_t kBaselineWindowNs = 5000000000;
constexpr size_t kFinalSamples = 5;

uint64_t StatusKiB(const char *text, const char *field) {
    const char *at = std::strstr(text, field);
    if (at == nullptr) return 0;
    return std::strtoull(at + std::strlen(field), nullptr, 10);
}

}  // namespace

bool SampleProcess(pid_t pid, const PassingFiles &passing, Sample *out) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    FILE *f = std::fopen(path, "r");
    if (f == nullptr) return false;
    char text[4096];
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    // A process that has ended and waits to be reaped has no memory left.
    if (std::strstr(text, "RssAnon:") == nullptr) return false;
    // The shared record the worker writes into is not its own memory.
    out->rss = (StatusKiB(text, "RssAnon:") + StatusKiB(text, "RssFile:")) * 1024;
    std::snprintf(path, sizeof path, "/proc/%d/fd", static_cast<int>(pid));
    DIR *d = opendir(path);
    if (d == nullptr) return false;
    uint32_t fds = 0, passing_fds = 0;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        ++fds;
        char target[4096];
        const ssize_t n = readlinkat(dirfd(d), e->d_name, target, sizeof target);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof target) continue;
        const std::string_view name(target, static_cast<size_t>(n));
        for (const std::string &prefix : passing.prefixes) {
            if (name.substr(0, prefix.size()) == prefix) {
                ++passing_fds;
                break;
            }
        }
    }
    closedir(d);
    out->fds = fds;
    out->held_fds = fds - std::min(passing_fds, passing.allowance);
    out->at_ns = NowNs();
    return true;
}

void ProcessSampler::Start(PassingFiles passing) {
    passing_ = std::move(passing);
    thread_ = std::thread([this] { Run(); });
}

void ProcessSampler::Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

void ProcessSampler::Track(uint32_t slot, uint32_t incarnation, pid_t pid) {
    std::lock_guard<std::mutex> guard(lock_);
    processes_.push_back({slot, incarnation, pid, NowNs(), true, {}});
}

void ProcessSampler::Untrack(pid_t pid) {
    std::lock_guard<std::mutex> guard(lock_);
    for (ProcessSamples &p : processes_)
        if (p.pid == pid) p.running = false;
}

std::vector<ProcessSamples> ProcessSampler::all() const {
    std::lock_guard<std::mutex> guard(lock_);
    return processes_;
}

void ProcessSampler::Run() {
    while (!stop_.load()) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (ProcessSamples &p : processes_) {
                Sample s;
                if (p.running && SampleProcess(p.pid, passing_, &s)) p.samples.push_back(s);
            }
        }
        for (int i = 0; i < 10 && !stop_.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::string GrowthOf(const ProcessSamples &p, int64_t warmup_ns, int64_t until_ns, bool judge_rss) {
    // Each side is judged by its least sample: descriptors and memory held
    // for a moment (a burst of messages, a file opened for one operation)
    // are not growth; a leak raises the least sample too. The descriptors
    // of the passing files are not counted (held_fds), as their number
    // stays high for as long as the threads contend for the INI file.
    const int64_t from = p.started_ns + warmup_ns;
    uint64_t base_rss = UINT64_MAX;
    uint32_t base_fds = UINT32_MAX;
    std::vector<const Sample *> after;
    for (const Sample &s : p.samples) {
        if (s.at_ns < from || s.at_ns >= until_ns) continue;
        if (s.at_ns < from + kBaselineWindowNs) {
            base_rss = std::min(base_rss, s.rss);
            base_fds = std::min(base_fds, s.held_fds);
        } else {
            after.push_back(&s);
        }
    }
    if (base_rss == UINT64_MAX || after.size() < kFinalSamples) return "";
    uint64_t rss = UINT64_MAX;
    uint32_t fds = UINT32_MAX;
    for (size_t i = after.size() - kFinalSamples; i < after.size(); ++i) {
        rss = std::min(rss, after[i]->rss);
        fds = std::min(fds, after[i]->held_fds);
    }
    char text[256];
    const uint64_t rss_limit =
        base_rss + std::max<uint64_t>(kRssMarginBytes, static_cast<uint64_t>(base_rss * kRssMarginShare));
    if (judge_rss && rss > rss_limit) {
        std::snprintf(text, sizeof text,
                      "slot %u incarnation %u: RSS %.1f MiB after the warm-up, %.1f MiB at the end", p.slot,
                      p.incarnation, base_rss / 1048576.0, rss / 1048576.0);
        return text;
    }
    if (fds > base_fds + kFdMargin) {
        std::snprintf(text, sizeof text,
                      "slot %u incarnation %u: %u descriptors held after the warm-up, %u at the end", p.slot,
                      p.incarnation, base_fds, fds);
        return text;
    }
    return "";
}

}  // namespace qlx::soak
