// A log switched on into a scratch file, for tests of the families that log.
// It sets the exported globals the way start-up would (path, mutex, levels
// all 3), switches the log on and switches it off again at the end.
#ifndef QLX_TESTS_COMMON_LOG_FIXTURE_H
#define QLX_TESTS_COMMON_LOG_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_files.h"

namespace qlx::test {

class LogCapture {
public:
    LogCapture();   // log on, every level 3
    ~LogCapture();  // DebugExit
    const std::string &path() const { return path_; }
    std::string Text() const;
    std::vector<std::string> Lines() const;
    // The lines of the backups the log rotated into (oldest first), then
    // those of the file: for tests whose writers may pass 100 MiB.
    std::vector<std::string> LinesWithBackups() const;
    // The lines with the "(T:...)[..-.. ..:..:..:000] " prefix removed.
    std::vector<std::string> Messages() const;

private:
    TempDir dir_;
    std::string path_;
};

// Strips the thread and time prefix of one log line; lines without it are
// returned unchanged.
std::string StripLogPrefix(const std::string &line);

// The log re-reads its stream's position a few milliseconds (a tick of the
// coarse clock) after a change made around it (a caller's seek through
// DebugFile, a file grown with ftruncate, another process's lines): a test
// that grows the file and then expects the next line to rotate waits that
// long first.
void LetTheLogSeeThePosition();

// Switches the log on into a FIFO made at `path` whose buffer is full, so
// that the next line's write(2) blocks until the test reads from the FIFO;
// level 0 of every module is written. Gives the FIFO's reader (it does not
// block), or -1 with the failure recorded.
int OpenLogIntoFullFifo(const std::string &path);

class LogTest : public ::testing::Test {
protected:
    LogCapture log_;
};

}  // namespace qlx::test

#endif
