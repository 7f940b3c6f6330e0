// Timestamps follow a change of the time zone made while the process runs.
// TZ is changed only here, in an executable of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <string>
#include <thread>

#include "common/log_fixture.h"
#include "qlx_log.h"

namespace qlx::test {
namespace {

// Seconds of the day of a line's "[MM-DD hh:mm:ss:000]" field.
int SecondOfDay(const std::string &line) {
    const size_t at = line.find(")[");
    if (at == std::string::npos || line.size() < at + 17) return -1;
    const std::string t = line.substr(at + 8, 8);  // hh:mm:ss
    return std::stoi(t.substr(0, 2)) * 3600 + std::stoi(t.substr(3, 2)) * 60 + std::stoi(t.substr(6, 2));
}

void AwaitNextSecond() {
    const time_t now = time(nullptr);
    while (time(nullptr) == now) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

class SavedTz {
public:
    SavedTz() {
        const char *tz = getenv("TZ");
        had_ = tz != nullptr;
        if (had_) value_ = tz;
    }
    ~SavedTz() {
        if (had_) {
            setenv("TZ", value_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    SavedTz(const SavedTz &) = delete;
    SavedTz &operator=(const SavedTz &) = delete;

private:
    bool had_ = false;
    std::string value_;
};

TEST(LogTimeZone, LinesFollowAZoneChangedAtRunTime) {
    SavedTz saved;
    setenv("TZ", "UTC0", 1);
    tzset();
    LogCapture log;
    DebugPrint2(0, 0, "utc");
    // Five and a half hours east of UTC, a zone without a file.
    setenv("TZ", "QLX-05:30", 1);
    AwaitNextSecond();  // the time field is refreshed once a second
    DebugPrint2(0, 0, "east");
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    const int utc = SecondOfDay(lines[0]);
    const int east = SecondOfDay(lines[1]);
    ASSERT_GE(utc, 0);
    ASSERT_GE(east, 0);
    const int shift = ((east - utc) % 86400 + 86400) % 86400;
    // 19800 s of zone plus the second or two that passed between the lines.
    EXPECT_GE(shift, 19800) << lines[0] << "\n" << lines[1];
    EXPECT_LE(shift, 19803) << lines[0] << "\n" << lines[1];
}

}  // namespace
}  // namespace qlx::test
