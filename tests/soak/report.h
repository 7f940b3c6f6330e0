// The table the soak prints at the end.
#ifndef QLX_TESTS_SOAK_REPORT_H
#define QLX_TESTS_SOAK_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "soak/log_check.h"
#include "soak/process_sampler.h"
#include "soak/shared_state.h"

namespace qlx::soak {

struct Report {
    std::string title;
    double elapsed_s = 0;
    LogCheckStats log;
    uint64_t kills = 0;
    uint64_t restarts = 0;
    uint64_t growths = 0;
    uint64_t file_moves = 0;  // files that stood at the log path, less the first
    uint64_t fills = 0;
    uint64_t low_spells = 0;  // the small disk ran low without being filled
    std::vector<ProcessSamples> processes;
    bool rss_judged = true;
};

void PrintReport(const Shared &shared, const Report &report);

}  // namespace qlx::soak

#endif
