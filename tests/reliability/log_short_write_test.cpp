// A write of the log that the kernel cut short (a full disk) is not
// finished by a second write: room can come back in between (another
// process freed some), and another process's line can land in between too,
// so the two parts of the line would be split by it. The line is cut back
// out of the file instead, as after any write that stopped short.
//
// The test stands in for the kernel: write(2) and writev(2) of the log's
// descriptor are interposed, the armed one writes half of what it is
// given, and a later write of the same descriptor first appends another
// process's line, as that process would have.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "common/log_fixture.h"
#include "qlx_log.h"

namespace {

using WritevFn = ssize_t (*)(int, const struct iovec *, int);

std::atomic<int> g_log_fd{-1};    // the descriptor whose writes are cut
std::atomic<int> g_other_fd{-1};  // another process's descriptor of the same file
std::atomic<bool> g_cut{false};   // the first write was cut short
const char kOtherLine[] = "another process's line\n";

WritevFn RealWritev() {
    static const auto real = reinterpret_cast<WritevFn>(dlsym(RTLD_NEXT, "writev"));
    return real;
}

// Writes half of the pieces' bytes on the first call, and on a later one
// puts the other process's line first.
ssize_t CutOrPass(int fd, const struct iovec *piece, int count) {
    if (fd < 0 || fd != g_log_fd.load()) return RealWritev()(fd, piece, count);
    if (g_cut.load()) {
        const struct iovec other = {const_cast<char *>(kOtherLine), sizeof kOtherLine - 1};
        RealWritev()(g_other_fd.load(), &other, 1);
        g_log_fd.store(-1);
        return RealWritev()(fd, piece, count);
    }
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += piece[i].iov_len;
    size_t left = total / 2;
    std::vector<struct iovec> half;
    for (int i = 0; i < count && left > 0; ++i) {
        const size_t take = piece[i].iov_len < left ? piece[i].iov_len : left;
        half.push_back({piece[i].iov_base, take});
        left -= take;
    }
    g_cut.store(true);
    return RealWritev()(fd, half.data(), static_cast<int>(half.size()));
}

}  // namespace

// Exported, so that the library's calls bind to these.
extern "C" __attribute__((visibility("default"))) ssize_t writev(int fd, const struct iovec *piece,
                                                                 int count) {
    return CutOrPass(fd, piece, count);
}

extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void *data, size_t size) {
    const struct iovec piece = {const_cast<void *>(data), size};
    return CutOrPass(fd, &piece, 1);
}

namespace qlx::test {
namespace {

TEST(LogShortWrite, ALineCutShortIsNeverFinishedAfterAnotherProcesssLine) {
    LogCapture log;
    DebugPrint2(0, 0, "line 1");
    const std::string long_text(300, 'p');
    const int other = open(log.path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(other, 0);
    g_other_fd.store(other);
    g_cut.store(false);
    g_log_fd.store(fileno(DebugFile));
    DebugPrint2(0, 0, "line 2 %s", long_text.c_str());
    g_log_fd.store(-1);
    EXPECT_TRUE(g_cut.load()) << "the write was not cut";
    DebugPrint2(0, 0, "line 3");
    close(other);
    // Every line is whole: the cut line is gone, or whole, and the other
    // process's line, if it was written, is a line of its own.
    const std::vector<std::string> allowed = {"QUEUE: line 1", "QUEUE: line 2 " + long_text, "QUEUE: line 3",
                                              std::string(kOtherLine, sizeof kOtherLine - 2)};
    std::vector<std::string> messages;
    for (const std::string &l : log.Lines()) {
        messages.push_back(StripLogPrefix(l));
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), messages.back()), allowed.end())
            << "a torn line: " << l;
    }
    EXPECT_EQ(messages.front(), "QUEUE: line 1");
    EXPECT_EQ(messages.back(), "QUEUE: line 3");
}

}  // namespace
}  // namespace qlx::test
