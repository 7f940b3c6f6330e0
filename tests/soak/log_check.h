// The check of the log files against what the worker threads recorded.
//
// The supervisor keeps every file that stood at the log path (a hard link
// made as it takes the file up, log_holder.h), and hands each to the checker
// in the order they stood there, once no worker has it open any more; the
// rest once the workers are gone. So every line of the run is checked, also
// those the log's rotation has long since shifted out. Every line is
// rebuilt from the mark it carries (line_code.h):
// - a line must be whole, once, in its thread's order, with its thread's T:
//   field, its kind's tag and a plausible time;
// - a line whose print returned while the log was certainly on and its
//   level passing (class kMust) must be there; a file the checker had to
//   pass over (it fell too far behind) excuses what is older than the
//   first line it keeps of a thread;
// - a line whose level was certainly filtered must not be there;
// - a dump's lines match, line for line, the dump a calibration run made of
//   the same set (handles aside);
// - fragments: a line cut short by a full disk and ended by the log's own
//   newline is the documented behaviour; a fragment glued to the next line
//   is classified by the fault that made it (a killed writer's fragment, a
//   line torn on a full disk), or as a torn line; each is a violation.
// What depends on a thread's record (the class of an item, whether it was
// in flight at a kill) is judged at the end, when every record is final.
#ifndef QLX_TESTS_SOAK_LOG_CHECK_H
#define QLX_TESTS_SOAK_LOG_CHECK_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "soak/shared_state.h"

namespace qlx::soak {

struct LogCheckInput {
    std::vector<std::string> dump_reference;  // a dump's messages after its prefix, normalised
    int64_t start_time;                       // wall clock, seconds
    std::vector<long> zone_offsets;           // seconds east of UTC the lines may be written in
    bool mid_write_kills;
    std::vector<std::string> passphrases;  // none may stand in any file
};

// Facts known only at the end of the run.
struct LogCheckEnd {
    int64_t end_time;
    bool disk_filled;
    std::set<std::pair<uint32_t, uint32_t>> killed;  // (slot, incarnation)
};

struct LogCheckStats {
    uint64_t files = 0;
    uint64_t skipped_files = 0;
    uint64_t bytes = 0;
    uint64_t lines = 0;
    uint64_t whole = 0;  // lines of the workers rebuilt and matched
    uint64_t dump_lines = 0;
    uint64_t library = 0;      // the library's own lines
    uint64_t short_lines = 0;  // too short to carry a mark
    uint64_t owed = 0;         // kMust items that carry a mark
    uint64_t owed_found = 0;
    uint64_t passed_over = 0;  // owed items older than a skipped file allows to check
    uint64_t lost = 0;
    uint64_t returned = 0;  // items whose print returned
    uint64_t cut_by_full_disk = 0;
    uint64_t empty_after_stall = 0;
    uint64_t killed_fragments = 0;  // fragments of lines cut by a mid-write kill (see KilledFragment)  //
                                    // empty lines after a whole line (see LogChecker::Impl::Line)
};

// The file's bytes without its holes (a log grown sparsely past the
// rotation threshold holds 100 MiB of them).
std::string ReadData(const std::string &path);

// Normalises a dump message for comparison: the nested-set handles of the
// "sdoc" lines differ from set to set.
std::string NormaliseDumpLine(const std::string &message);

class LogChecker {
public:
    LogChecker(const Shared &shared, LogCheckInput input);
    ~LogChecker();
    LogChecker(const LogChecker &) = delete;
    LogChecker &operator=(const LogChecker &) = delete;

    // The next file, oldest first. Safe to call from one thread at a time.
    void CheckFile(const std::string &path, const std::string &name);
    // A file that was not checked (the checker fell behind).
    void SkipFile();
    LogCheckStats Finish(const LogCheckEnd &end);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qlx::soak

#endif
