// Saves the log's exported globals (stream, path, level array, mutex) and
// puts them back at scope exit, for tests that drive the log into states
// that LogCapture does not make: no mutex, no level array, odd paths.
#ifndef QLX_TESTS_COMMON_LOG_GLOBALS_H
#define QLX_TESTS_COMMON_LOG_GLOBALS_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "qlx_log.h"

namespace qlx::test {

class LogGlobalsGuard {
public:
    LogGlobalsGuard();
    // Closes a stream, destroys a mutex and frees a level array that the
    // test left behind in place of the saved ones.
    ~LogGlobalsGuard();
    LogGlobalsGuard(const LogGlobalsGuard &) = delete;
    LogGlobalsGuard &operator=(const LogGlobalsGuard &) = delete;

private:
    FILE *file_;
    std::string path_;
    DebugMask *mask_;
    uint32_t mutex_;
};

// Text of the default log file of the fatal print under the sandbox root.
std::string FatalFallbackPath();

}  // namespace qlx::test

#endif
