// ctest marks a skipped test "(Skipped)" and never shows why. So that the
// reason is not lost, every test executable leaves one record a skipped
// test in QLX_SKIP_RECORDS ("<test>: <reason>"), and the test workflow ends
// by printing them (tests/skipped_tests.cmake). The records are cleared at
// the start of each ctest run; a test that runs and is not skipped removes
// its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

class SkipRecorder : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &info) override {
        std::string name = std::string(info.test_suite_name()) + "." + info.name();
        std::string file = name;
        std::replace(file.begin(), file.end(), '/', '_');
        std::string path = std::string(QLX_SKIP_RECORDS) + "/" + file + ".txt";
        const ::testing::TestResult &result = *info.result();
        if (!result.Skipped()) {
            std::remove(path.c_str());
            return;
        }
        std::string why;
        for (int i = 0; i < result.total_part_count(); ++i) {
            const ::testing::TestPartResult &part = result.GetTestPartResult(i);
            if (!part.skipped() || !*part.message()) continue;
            if (!why.empty()) why += "; ";
            why += part.message();
        }
        std::replace(why.begin(), why.end(), '\n', ' ');
        ::mkdir(QLX_SKIP_RECORDS, 0777);
        std::ofstream(path) << name << ": " << (why.empty() ? "no reason given" : why) << "\n";
    }
};

// Appended before main() runs: the listeners of the unit test outlive
// InitGoogleTest, which gtest_main calls later.
const bool kRecorderAdded = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipRecorder);
    return true;
}();

}  // namespace
