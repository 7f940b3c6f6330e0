// The print entry points. The filtered checks come first and touch only
// relaxed loads, so a line that is not written costs no lock and no system
// call; everything else happens in WriteLine.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "log/log_depth.h"
#include "log/log_lock.h"
#include "log/log_state.h"
#include "log/log_writer.h"
#include "qlx_log.h"
#include "util/paths.h"
#include "varnex.h"

using qlx::log::Backups;

namespace {

void WriteFatal(FILE *file, const char *tag, const char *format, va_list args) {
    flockfile(file);
    std::fprintf(file, "FATAL ERROR in %s: ", tag);
    std::vfprintf(file, format, args);
    putc_unlocked('\n', file);
    qlx::log::FlushLine(file);
    funlockfile(file);
}

// The default log file: the default log directory followed by
// "/pelmora.log", built without allocating.
struct DefaultLogPath {
    char text[sizeof qlx::util::paths::kDefaultLogDir + sizeof qlx::util::paths::kLogFileName - 1];
    DefaultLogPath() {
        std::memcpy(text, qlx::util::paths::kDefaultLogDir, sizeof qlx::util::paths::kDefaultLogDir - 1);
        std::memcpy(text + sizeof qlx::util::paths::kDefaultLogDir - 1, qlx::util::paths::kLogFileName,
                    sizeof qlx::util::paths::kLogFileName);
    }
};

}  // namespace

// DebugPrint2's unlocked checks run on every call, also for the many lines
// that are filtered out, so they must cost next to nothing: a relaxed load
// of DebugFile, then of the level array and the module's level, and only a
// line that passes both goes on to the writer. The file comes first: while
// the log is off nothing else is read, not even a mask that a program's
// own object of that name took the place of.

// The highest level written for a module type; a type beyond the level
// array admits only level 0.
static inline uint32_t AllowedLevel(const DebugMask *levels, uint32_t module_type) {
    return module_type < QLX_MODULE_COUNT ? qlx::log::LoadLevel(levels, module_type) : 0;
}

extern "C" void DebugPrint2(uint32_t module_type, uint32_t level, const char *format, ...) noexcept {
    if (qlx::log::LoadFile() == nullptr) return;
    const DebugMask *levels = qlx::log::LoadMask();
    if (levels == nullptr || level > AllowedLevel(levels, module_type)) return;
    va_list args;
    va_start(args, format);
    qlx::log::WriteLine(Backups::kHostRule, qlx::log::ModuleTag(module_type), format, args);
    va_end(args);
}

extern "C" {

void DebugPrint(const char *format, ...) noexcept {
    if (qlx::log::LoadFile() == nullptr) return;
    va_list args;
    va_start(args, format);
    qlx::log::WriteLine(Backups::kAlways8, nullptr, format, args);
    va_end(args);
}

// On a thread that is inside the log already (a crash handler that runs
// while its thread writes), the line is dropped: the log it would wait for
// is its own thread's.
void FatalErrorPrint(uint32_t module_type, const char *format, ...) noexcept {
    if (qlx::log::InsideLog()) return;
    qlx::log::LogLock lock;
    lock.Take();  // the line is written also when it cannot be taken
    const char *tag = qlx::log::ModuleTag(module_type);
    va_list args;
    va_start(args, format);
    if (FILE *file = qlx::log::LoadFile()) {
        WriteFatal(file, tag, format, args);
    } else {
        DefaultLogPath path;
        if (FILE *fallback = qlx::log::OpenFatalFile(path.text)) {
            WriteFatal(fallback, tag, format, args);
            std::fclose(fallback);
        }
    }
    va_end(args);
}

}  // extern "C"
