/*
 * Prints the soak's closing figures to standard output: operations per family, the log check's
 * counts, faults, queues, memory and descriptors per worker slot, then violations. What the
 * workers count is loaded from shared memory, while the rest arrives in the Report, whose process
 * samples are first folded into one row per slot. The atomics are loaded one after another, so the
 * figures match each other only once the workers have stopped counting. Nothing is judged here.
 */
#include "soak/report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>

namespace qlx::soak {
namespace {

double MiB(uint64_t bytes) {
    return static_cast<double>(bytes) / 1048576.0;
}

// Folds the incarnations of one slot into a table row: peaks are taken over all of them, final
// values from the highest-numbered one that has a sample.
struct SlotSummary {
    uint32_t incarnations = 0;
    uint64_t peak_rss = 0;
    uint64_t final_rss = 0;
    uint32_t peak_fds = 0;
    uint32_t final_fds = 0;
    uint32_t last_incarnation = 0;
};

}  // namespace

void PrintReport(const Shared &shared, const Report &r) {
    const SharedState &s = shared.state();
    const RunConfig &c = s.config;
    std::printf("\n==== %s ====\n", r.title.c_str());
    std::printf("%-14s %14s %12s\n", "family", "operations", "per second");
    uint64_t total = 0;
    uint64_t push_logs = 0, toggles = 0, put = 0, taken = 0, drains = 0;
    for (uint32_t f = 0; f < static_cast<uint32_t>(Family::kCount); ++f) {
        uint64_t n = 0;
        // Only the first c.processes slots are summed, so that number must not exceed
        // kMaxProcesses, the length of the slot array.
        for (uint32_t p = 0; p < c.processes; ++p) n += s.slots[p].ops[f].load();
        total += n;
        // The division is done in double, so 100 operations in 60 s make 1.67, printed as 2.
        std::printf("%-14s %14" PRIu64 " %12.0f\n", FamilyName(static_cast<Family>(f)), n, n / r.elapsed_s);
    }
    for (uint32_t p = 0; p < c.processes; ++p) {
        push_logs += s.slots[p].push_logs.load();
        toggles += s.slots[p].toggles.load();
        put += s.slots[p].messages_put.load();
        taken += s.slots[p].messages_taken.load();
        drains += s.slots[p].queue_checks.load();
    }
    std::printf("%-14s %14" PRIu64 " %12.0f\n", "all", total, total / r.elapsed_s);
    const LogCheckStats &l = r.log;
    std::printf("lines: %" PRIu64 " prints returned, %" PRIu64 " owed to the file; read %" PRIu64
                " lines (%.1f MiB in %" PRIu64 " files, %" PRIu64 " passed over): %" PRIu64
                " whole lines and %" PRIu64 " dump lines of the workers checked, %" PRIu64
                " of the library, %" PRIu64 " too short to carry a mark\n",
                l.returned, l.owed, l.lines, MiB(l.bytes), l.files, l.skipped_files, l.whole, l.dump_lines,
                l.library, l.short_lines);
    std::printf("owed lines: %" PRIu64 " found, %" PRIu64 " lost, %" PRIu64 " in files passed over; %" PRIu64
                " cut by the full disk (documented); %" PRIu64
                " empty lines after a writer stalled in its write(2) (documented); %" PRIu64
                " fragments of lines cut by a kill (documented)\n",
                l.owed_found, l.lost, l.passed_over, l.cut_by_full_disk, l.empty_after_stall,
                l.killed_fragments);
    std::printf("faults: %" PRIu64 " kills, %" PRIu64 " restarts; %" PRIu64
                " rotations and PushLogs seen (%" PRIu64 " growths past 100 MiB, %" PRIu64
                " PushLogs); %" PRIu64 " disk fills (and %" PRIu64 " times it ran low by itself); %" PRIu64
                " log switches\n",
                r.kills, r.restarts, r.file_moves, r.growths, push_logs, r.fills, r.low_spells, toggles);
    std::printf("queues: %" PRIu64 " messages put and %" PRIu64 " taken in %" PRIu64 " clean worker ends\n",
                put, taken, drains);

    // The ordered map puts the rows in slot order. If incarnation 1 of a slot peaked at 80 MiB and
    // incarnation 2 ended at 50, its row shows 2 incarnations, peak 80.0 and final 50.0.
    std::map<uint32_t, SlotSummary> slots;
    for (const ProcessSamples &p : r.processes) {
        SlotSummary &m = slots[p.slot];
        ++m.incarnations;
        for (const Sample &x : p.samples) {
            m.peak_rss = std::max(m.peak_rss, x.rss);
            m.peak_fds = std::max(m.peak_fds, x.fds);
        }
        // An incarnation without samples still counts above but leaves the final values alone, as
        // back() needs a non-empty vector. The >= lets incarnation 0 pass the initial 0, and the
        // comparison makes the order of r.processes irrelevant.
        if (!p.samples.empty() && p.incarnation >= m.last_incarnation) {
            m.last_incarnation = p.incarnation;
            m.final_rss = p.samples.back().rss;
            m.final_fds = p.samples.back().fds;
        }
    }
    std::printf("%-8s %12s %14s %14s %9s %9s\n", "process", "incarnations", "peak RSS MiB", "final RSS MiB",
                "peak fds", "final fds");
    for (const auto &[slot, m] : slots)
        std::printf("%-8u %12u %14.1f %14.1f %9u %9u\n", slot, m.incarnations, MiB(m.peak_rss),
                    MiB(m.final_rss), m.peak_fds, m.final_fds);
    if (!r.rss_judged) std::printf("(RSS is shown, not judged, under a sanitizer)\n");

    uint32_t violations = 0;
    for (uint32_t k = 0; k < static_cast<uint32_t>(Violation::kCount); ++k)
        violations += s.violation_counts[k].load();
    std::printf("violations: %u\n", violations);
    for (uint32_t k = 0; k < static_cast<uint32_t>(Violation::kCount); ++k) {
        const uint32_t n = s.violation_counts[k].load();
        if (n == 0) continue;
        std::printf("  %s: %u\n", ViolationName(static_cast<Violation>(k)), n);
        // The count also covers violations whose text was not kept: with n = 9 at most
        // kExamplesPerKind (4) texts appear. A text whose ready flag is still 0 may be half
        // written, so it is passed over.
        for (uint32_t i = 0; i < kExamplesPerKind && i < n; ++i)
            if (s.violations[k][i].ready.load()) std::printf("    %s\n", s.violations[k][i].text);
    }
    std::fflush(stdout);
}

}  // namespace qlx::soak
