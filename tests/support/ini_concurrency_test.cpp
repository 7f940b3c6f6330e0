// Writers in several threads and several processes change their own keys
// of one INI file at the same time: no update is lost, the file stays
// whole, and a reader meanwhile always finds a value that was there before.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/ini_access.h"
#include "common/test_files.h"

namespace qlx::test {
namespace {

constexpr int kThreads = 4;
constexpr int kProcesses = 2;
constexpr int kRounds = 100;

const std::string kInitial = "; shared settings\n[shared]\nstable=always here\n\n[other]\nx=1\n";

// Writer w owns one key in the shared section and one in a section of its
// own, which its first write creates.
struct Key {
    std::string section;
    std::string key;
};

std::vector<Key> KeysOf(const std::string &writer) {
    return {{"shared", writer + "-key"}, {writer + "-section", "value"}};
}

std::string ValueOf(const std::string &writer, size_t key, int round) {
    return writer + "/" + std::to_string(key) + "/" + std::to_string(round);
}

// Writes every round of the writer's keys; false when any write failed.
bool RunWriter(const std::string &path, const std::string &writer) {
    bool ok = true;
    const std::vector<Key> keys = KeysOf(writer);
    for (int round = 0; round < kRounds; ++round) {
        for (size_t k = 0; k < keys.size(); ++k) {
            ok = IniWrite(path, keys[k].section.c_str(), keys[k].key.c_str(), ValueOf(writer, k, round)) ==
                     0 &&
                 ok;
        }
    }
    return ok;
}

TEST(IniConcurrency, ThreadsAndProcessesLoseNoUpdate) {
    TempDir dir;
    const std::string path = dir.file("stsvc.ini");
    WriteFile(path, kInitial);

    std::vector<std::string> writers;
    // The processes first, while this process has no other thread.
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const std::string name = "proc" + std::to_string(p);
        writers.push_back(name);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(RunWriter(path, name) ? 0 : 1);
        children.push_back(pid);
    }

    std::atomic<bool> writing{true};
    std::atomic<long> reads{0};
    std::atomic<long> bad_reads{0};
    std::thread reader([&] {
        while (writing.load()) {
            if (IniValue(path, "shared", "stable") != "always here") bad_reads.fetch_add(1);
            reads.fetch_add(1);
        }
    });
    std::vector<std::thread> threads;
    std::atomic<int> failed_threads{0};
    for (int t = 0; t < kThreads; ++t) {
        const std::string name = "thread" + std::to_string(t);
        writers.push_back(name);
        threads.emplace_back([&, name] {
            if (!RunWriter(path, name)) failed_threads.fetch_add(1);
        });
    }
    for (auto &t : threads) t.join();
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process writer failed";
    }
    writing.store(false);
    reader.join();

    EXPECT_EQ(0, failed_threads.load());
    EXPECT_EQ(0, bad_reads.load()) << "of " << reads.load() << " reads";
    for (const std::string &w : writers) {
        const std::vector<Key> keys = KeysOf(w);
        for (size_t k = 0; k < keys.size(); ++k) {
            EXPECT_EQ(ValueOf(w, k, kRounds - 1),
                      IniValue(path, keys[k].section.c_str(), keys[k].key.c_str()));
        }
    }
    EXPECT_EQ("always here", IniValue(path, "shared", "stable"));
    EXPECT_EQ("1", IniValue(path, "other", "x"));

    // The file as a whole: the initial lines in order, each writer's key
    // once in the shared section, each writer's section once.
    const std::string text = ReadFile(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ('\n', text.back());
    std::map<std::string, int> lines;
    for (const std::string &line : SplitLines(text)) ++lines[line];
    for (const std::string &w : writers) {
        EXPECT_EQ(1, lines["[" + w + "-section]"]) << w;
        EXPECT_EQ(1, lines["value=" + ValueOf(w, 1, kRounds - 1)]) << w;
        EXPECT_EQ(1, lines[w + "-key=" + ValueOf(w, 0, kRounds - 1)]) << w;
    }
    EXPECT_EQ(
        kInitial.size() +
            [&] {
                size_t added = 0;
                for (const std::string &w : writers) {
                    added += ("[" + w + "-section]\nvalue=" + ValueOf(w, 1, kRounds - 1) + "\n").size();
                    added += (w + "-key=" + ValueOf(w, 0, kRounds - 1) + "\n").size();
                }
                return added;
            }(),
        text.size())
        << text;
    EXPECT_EQ(0u, text.find(kInitial.substr(0, kInitial.find("stable"))));
}

// Writers that start together and all find a symbolic link at the lock
// file's name: each replaces it, and yet they all lock one file, so no
// update is lost.
TEST(IniConcurrency, WritersRepairingAStaleLockLoseNoUpdate) {
    constexpr int kTrials = 30;
    constexpr int kWriters = 8;
    for (int trial = 0; trial < kTrials; ++trial) {
        TempDir dir;
        const std::string path = dir.file("stsvc.ini");
        WriteFile(path, kInitial);
        ASSERT_EQ(0, symlink("elsewhere", (path + ".lock").c_str()));
        std::atomic<int> ready{0};
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < kWriters; ++w) {
            threads.emplace_back([&, w] {
                ready.fetch_add(1);
                while (ready.load() < kWriters) {
                }
                if (IniWrite(path, "shared", ("w" + std::to_string(w)).c_str(), "set") != 0)
                    failed.fetch_add(1);
            });
        }
        for (auto &t : threads) t.join();
        ASSERT_EQ(0, failed.load()) << "trial " << trial;
        for (int w = 0; w < kWriters; ++w)
            ASSERT_EQ("set", IniValue(path, "shared", ("w" + std::to_string(w)).c_str()))
                << "trial " << trial;
        EXPECT_FALSE(FileExists(dir.file("elsewhere")));
    }
}

}  // namespace
}  // namespace qlx::test
