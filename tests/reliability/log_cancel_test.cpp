// A thread cancelled while its line is on its way into the file. The log
// mutex is held across the log's write(2), so no cancellation may be acted
// on there: it would unwind through the library's no-throw functions, which
// ends the process, or else leave the log mutex held for ever. The line is written, the print returns, and
// the thread is cancelled at its next cancellation point.
//
// The log file is a FIFO whose buffer the test fills first, so the print
// blocks in its write(2) until the test drains it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "common/log_fixture.h"
#include "common/test_files.h"
#include "qlx_log.h"
#include "varnex.h"

namespace qlx::test {
namespace {

std::atomic<bool> g_printing{false};
std::atomic<bool> g_returned{false};

void *PrintThenWaitForCancel(void *) {
    g_printing = true;
    DebugPrint2(0, 0, "the line of a thread being cancelled");
    g_returned = true;
    for (;;) {
        pthread_testcancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
}

// Reads what the FIFO holds until the line is found or `limit` passes.
bool DrainUntil(int reader, const std::string &wanted, std::chrono::seconds limit) {
    std::string seen;
    char chunk[65536];
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        ssize_t n = read(reader, chunk, sizeof chunk);
        if (n > 0) {
            seen.append(chunk, static_cast<size_t>(n));
            if (seen.find(wanted) != std::string::npos) return true;
            if (seen.size() > (1u << 20)) seen.erase(0, seen.size() - wanted.size());
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return false;
}

TEST(LogCancel, ACancelledPrintWritesItsLineAndLeavesTheMutexFree) {
    TempDir dir;
    const int reader = OpenLogIntoFullFifo(dir.file("pelmora.log"));
    ASSERT_GE(reader, 0);

    pthread_t printer;
    ASSERT_EQ(pthread_create(&printer, nullptr, PrintThenWaitForCancel, nullptr), 0);
    while (!g_printing) std::this_thread::yield();
    // Give the print time to reach its blocked write(2); a cancel that comes
    // before it is acted on after the print all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(pthread_cancel(printer), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    EXPECT_TRUE(
        DrainUntil(reader, "QUEUE: the line of a thread being cancelled\n", std::chrono::seconds(30)));
    void *result = nullptr;
    ASSERT_EQ(pthread_join(printer, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_TRUE(g_returned);
    // The log mutex was given back.
    EXPECT_EQ(SMMutexLock(mutex, 1000), SM_STATUS_SUCCESS);
    EXPECT_EQ(SMMutexUnLock(mutex), SM_STATUS_SUCCESS);

    DebugExit();
    DebugPath.clear();
    close(reader);
}

}  // namespace
}  // namespace qlx::test
