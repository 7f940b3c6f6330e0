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

enum class Parsed { kOk, kHelp, kBad };

// Reads the arguments of "log" (argv[0] is "log") into *options, whose path
// is the default log file unless one is named, as getopt_long does: "-m X",
// "-mX", "--module=X", "--module X", options and the file in any order, and
// "--" before a file name that begins with '-'. kBad with the reason in *why
// when they are not understood; kHelp for -h or --help.
Parsed ParseLogArguments(int argc, char **argv, LogOptions *options, std::string *why);

// Prints the stream. Without follow it ends at the end of the live file:
// 0, or 1 when neither the file nor a backup exists, when the file is a
// directory, or when a file of the stream could not be read (each one is
// reported on standard error with the system's reason, and the others are
// still printed). With follow it runs until SIGINT or SIGTERM and gives 0,
// or 1 when a file could not be read.
int RunLog(const LogOptions &options);

}  // namespace qlx::tools

#endif  // QLX_TOOLS_LOG_VIEW_H
