// A log whose file cannot grow (a full disk, simulated by a file-size limit
// with SIGXFSZ ignored): a line that fails part-way is never joined to a
// later line, and whole lines resume as soon as there is room again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/log_fixture.h"
#include "common/test_files.h"
#include "qlx_log.h"

namespace qlx::test {
namespace {

// Caps the size of every file this process writes at `bytes`; the old limit
// and signal disposition come back at scope exit.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        struct rlimit capped = old_;
        capped.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &capped) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool ok() const { return ok_; }

private:
    struct rlimit old_ {};
    void (*old_handler_)(int) = nullptr;
    bool ok_ = false;
};

off_t SizeOf(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(LogFullDisk, AFailedLineIsNeverJoinedToALaterOne) {
    // Room for none, a part or all but the newline of the failing line.
    for (off_t room : {0, 17, 60, 95}) {
        SCOPED_TRACE("room " + std::to_string(room));
        LogCapture log;
        DebugPrint2(0, 0, "line 1 %s", std::string(40, 'a').c_str());
        const off_t full_at = SizeOf(log.path()) + room;
        {
            FileSizeLimit limit(static_cast<rlim_t>(full_at));
            ASSERT_TRUE(limit.ok());
            DebugPrint2(0, 0, "line 2 %s", std::string(60, 'p').c_str());
            DebugPrint2(0, 0, "line 3 %s", std::string(60, 'q').c_str());
            EXPECT_LE(SizeOf(log.path()), full_at);
        }
        DebugPrint2(0, 0, "line 4 %s", std::string(30, 'r').c_str());
        DebugPrint2(0, 0, "line 5 %s", std::string(30, 's').c_str());
        ASSERT_EQ(GetDebugState(), 1);

        const std::vector<std::string> lines = log.Lines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(StripLogPrefix(lines.front()), "QUEUE: line 1 " + std::string(40, 'a'));
        // Whatever reached the file of the failed lines stands on lines of
        // its own; the later lines are whole and start their own lines.
        EXPECT_EQ(StripLogPrefix(lines[lines.size() - 2]), "QUEUE: line 4 " + std::string(30, 'r'));
        EXPECT_EQ(StripLogPrefix(lines.back()), "QUEUE: line 5 " + std::string(30, 's'));
        for (size_t i = 1; i + 2 < lines.size(); ++i) {
            EXPECT_EQ(lines[i].find("line 4"), std::string::npos) << lines[i];
            EXPECT_EQ(lines[i].find("(T:", 1), std::string::npos) << "joined: " << lines[i];
        }
        EXPECT_LE(lines.size(), 4u) << "more fragments than failed lines";
    }
}

}  // namespace
}  // namespace qlx::test
