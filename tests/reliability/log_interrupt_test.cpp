// A print whose write(2) is interrupted by a signal handler installed
// without SA_RESTART, before it wrote anything: the write is tried again,
// and the line reaches the file once and whole.
//
// The log file is a FIFO whose buffer the test fills first, so the print
// blocks in its write(2) (a line within the FIFO's atomic size is written
// whole or not at all); the test signals the printing thread while it is
// blocked, several times, and only then lets the FIFO take the line.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/log_fixture.h"
#include "common/test_files.h"
#include "qlx_log.h"

namespace qlx::test {
namespace {

std::atomic<int> g_signals{0};
std::atomic<bool> g_printing{false};
std::atomic<bool> g_returned{false};

void CountSignal(int) {
    g_signals.fetch_add(1, std::memory_order_relaxed);
}

void *Print(void *) {
    g_printing = true;
    DebugPrint2(0, 0, "the line of an interrupted write");
    g_returned = true;
    return nullptr;
}

// Reads what the FIFO holds now.
void ReadAvailable(int reader, std::string &seen) {
    char chunk[65536];
    ssize_t n;
    while ((n = read(reader, chunk, sizeof chunk)) > 0) seen.append(chunk, static_cast<size_t>(n));
}

size_t CountOf(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

TEST(LogInterrupt, AnInterruptedWriteIsTriedAgainAndWritesTheLineOnce) {
    struct sigaction action = {};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the blocked write(2) returns EINTR
    struct sigaction old_action = {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old_action), 0);

    TempDir dir;
    const int reader = OpenLogIntoFullFifo(dir.file("pelmora.log"));
    ASSERT_GE(reader, 0);

    pthread_t printer;
    ASSERT_EQ(pthread_create(&printer, nullptr, Print, nullptr), 0);
    while (!g_printing) std::this_thread::yield();
    // Give the print time to reach its blocked write(2); a signal that comes
    // before it interrupts nothing, and the later ones do.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(pthread_kill(printer, SIGUSR1), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(g_returned);  // the line is still waiting for room

    std::string seen;
    while (!g_returned) {
        ReadAvailable(reader, seen);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(pthread_join(printer, nullptr), 0);
    ReadAvailable(reader, seen);

    EXPECT_GT(g_signals.load(), 0);
    EXPECT_EQ(CountOf(seen, "QUEUE: the line of an interrupted write\n"), 1u);
    EXPECT_EQ(CountOf(seen, "interrupted"), 1u);

    DebugExit();
    DebugPath.clear();
    close(reader);
    sigaction(SIGUSR1, &old_action, nullptr);
}

}  // namespace
}  // namespace qlx::test
