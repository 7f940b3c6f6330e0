/*
 * Remembers the log's globals and puts them back, so that a test may replace them freely.
 */
#include "common/log_globals.h"

#include "common/test_files.h"
#include "varnex.h"

namespace qlx::test {

LogGlobalsGuard::LogGlobalsGuard() : file_(DebugFile), path_(DebugPath), mask_(mask), mutex_(mutex) {}

LogGlobalsGuard::~LogGlobalsGuard() {
    // A global is released only when it differs from the saved value, so the saved stream, level
    // array and mutex survive.
    if (DebugFile != file_) {
        if (DebugFile) std::fclose(DebugFile);
        DebugFile = file_;
    }
    DebugPath = path_;
    if (mask != mask_) {
        SMFreeMem(mask);
        mask = mask_;
    }
    if (mutex != mutex_) {
        if (mutex) SMMutexDestroy(mutex);
        mutex = mutex_;
    }
}

std::string FatalFallbackPath() {
    return RootPath("/usr/lib/ext/zelvane/tarnsvc/var/log/kellmark//pelmora.log");
}

}  // namespace qlx::test
