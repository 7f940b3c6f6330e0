// Concurrent first calls of GetInstallPath2: each caller gets the whole
// install directory, and only the call that fills installpath logs.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/config_files.h"
#include "common/log_fixture.h"
#include "qlx_config.h"

namespace qlx::test {
namespace {

TEST(InstallPathConcurrency, FirstCallsEachGetTheWholeDirectory) {
    LogCapture log;
    ASSERT_TRUE(installpath.empty());
    constexpr int kThreads = 16;
    std::vector<std::string> results(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            EXPECT_EQ(0, GetInstallPath2(&results[i]));
        });
    }
    for (auto &t : threads) t.join();

    const std::string dir = DefaultInstallDir();
    for (const auto &r : results) EXPECT_EQ(dir, r);
    EXPECT_EQ(dir, installpath);
    const std::vector<std::string> expected = {
        "QUEUE: Copying autotools prefix for installpath: " + dir,
        "QUEUE: Copied to installpath: " + dir,
        "QUEUE: Copied to outpath: " + dir,
    };
    EXPECT_EQ(expected, log.Messages());
}

}  // namespace
}  // namespace qlx::test
