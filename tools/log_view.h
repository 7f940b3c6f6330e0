// The log command of qlx_smconf: the log file and its backups as one stream
// in time order, filtered by module, thread and time, and optionally
// followed across rotations.
#ifndef QLX_TOOLS_LOG_VIEW_H
#define QLX_TOOLS_LOG_VIEW_H

#include <cstdint>
#include <string>
#include <vector>

namespace qlx::tools {

// A time as the log prints it, without a year: month, day, hour, minute
// and second packed so that later times compare greater.
using LogTime = uint32_t;

struct LogOptions {
    std::string path;                  // the live log file
    std::vector<std::string> modules;  // tags to keep; empty keeps all
    std::vector<uint64_t> threads;     // thread identifiers to keep; empty keeps all
    bool has_since = false, has_until = false;
    LogTime since = 0, until = 0;  // both inclusive
    bool follow = false;
};

// Reads the arguments after "log" into *options, whose path is the default
// log file unless one is named. False with the reason in *why when they are
// not understood.
bool ParseLogArguments(int argc, char **argv, LogOptions *options, std::string *why);

// Prints the stream. Without follow it ends at the end of the live file:
// 0, or 1 when neither the file nor a backup exists. With follow it runs
// until SIGINT or SIGTERM and gives 0.
int RunLog(const LogOptions &options);

}  // namespace qlx::tools

#endif  // QLX_TOOLS_LOG_VIEW_H
