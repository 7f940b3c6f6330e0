// Start of detached worker threads with the configured stack size.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/config_files.h"
#include "common/log_fixture.h"
#include "qlx_config.h"

#if defined(__SANITIZE_THREAD__)
#define QLX_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QLX_TEST_TSAN 1
#endif
#endif
#if defined(QLX_TEST_TSAN) || defined(__SANITIZE_ADDRESS__)
#define QLX_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QLX_TEST_SANITIZED 1
#endif
#endif

namespace qlx::test {
namespace {

// What the started thread sees of itself.
struct Seen {
    size_t stack = 0;
    int detach_state = -1;
    uintptr_t argument = 0;  // the argument the routine received
};

// Shared between the test and the started thread; the thread waits until
// SSThreadStart has returned (and so has detached it) before it looks.
struct Probe {
    std::promise<void> started;
    std::shared_future<void> started_future = started.get_future().share();
    std::promise<Seen> seen;
};

Seen LookAtSelf(uintptr_t argument) {
    Seen s;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &s.stack);
        pthread_attr_getdetachstate(&attr, &s.detach_state);
        pthread_attr_destroy(&attr);
    }
    s.argument = argument;
    return s;
}

void *Routine(void *argument) {
    const auto received = reinterpret_cast<uintptr_t>(argument);
    std::shared_ptr<Probe> probe = *static_cast<std::shared_ptr<Probe> *>(argument);
    delete static_cast<std::shared_ptr<Probe> *>(argument);
    probe->started_future.wait();
    probe->seen.set_value(LookAtSelf(received));
    return nullptr;
}

void *DefaultRoutine(void *) {
    static thread_local Seen s;
    s = LookAtSelf(0);
    return &s;
}

// The stack size an attribute object reports after a thread was created
// with it, asked for `bytes` of stack (0: the default). Sanitizers may
// enlarge small stacks on the object; this shows what the platform makes of
// a request.
size_t StackAfterCreate(size_t bytes) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (bytes != 0) pthread_attr_setstacksize(&attr, bytes);
    pthread_t t;
    if (pthread_create(&t, &attr, DefaultRoutine, nullptr) == 0) pthread_join(t, nullptr);
    size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

struct StackCase {
    const char *name;
    std::string ini;  // service INI text
    bool read;        // the value could be read
    int number;       // as logged
    bool accepted;
};

void PrintTo(const StackCase &c, std::ostream *os) {
    *os << c.name;
}

class ThreadStart : public ::testing::TestWithParam<StackCase> {
protected:
    IniSandbox ini_;
    LogCapture log_;
};

TEST_P(ThreadStart, StartsDetachedWithTheConfiguredStack) {
    const StackCase &c = GetParam();
    ini_.WriteService(c.ini);
    const size_t bytes = c.accepted ? static_cast<size_t>(c.number) << 10 : 0;
    const size_t stack = StackAfterCreate(bytes);
#ifndef QLX_TEST_TSAN
    if (c.accepted) {
        ASSERT_EQ(bytes, stack);
    }
#endif

    auto probe = std::make_shared<Probe>();
    auto *argument = new std::shared_ptr<Probe>(probe);
    const auto sent = reinterpret_cast<uintptr_t>(argument);
    std::future<Seen> seen_future = probe->seen.get_future();
    if (SSThreadStart(Routine, argument) != 1) {
        delete argument;
        FAIL() << "no thread started";
    }
    probe->started.set_value();
    Seen seen = seen_future.get();

    EXPECT_EQ(sent, seen.argument);
    EXPECT_EQ(PTHREAD_CREATE_DETACHED, seen.detach_state);
    // The thread library may hand out a cached stack of up to four times the
    // size asked for.
    EXPECT_GE(seen.stack, stack);
    EXPECT_LE(seen.stack, 4 * stack);

    std::vector<std::string> expected;
    if (c.read) expected.push_back("QUEUE: Successfuly read the stacksize from the inifile");
    expected.push_back("QUEUE: The threadstacksize specified is:" + std::to_string(c.number));
    expected.push_back(c.accepted
                           ? "QUEUE: The threadstacksize specified is set and is:" + std::to_string(c.number)
                           : "QUEUE: Failed to set the specified threadstacksize");
    expected.push_back("QUEUE: pthread_create returns: 0");
    expected.push_back("QUEUE:  get threadstacksize is:" + std::to_string(stack));
    EXPECT_EQ(expected, log_.Messages());
}

std::string Stack(const std::string &value) {
    return "[general]\nThreadStackSize=" + value + "\n";
}

const int kBelowMinimum = static_cast<int>(PTHREAD_STACK_MIN / 1024) - 1;

INSTANTIATE_TEST_SUITE_P(
    Table, ThreadStart,
    ::testing::Values(StackCase{"Accepted", Stack("256"), true, 256, true},
                      StackCase{"TextBehindDigits", Stack("512KB"), true, 512, true},
                      StackCase{"Zero", Stack("0"), true, 0, false},
                      StackCase{"Empty", Stack(""), true, 0, false},
                      StackCase{"MissingKey", "[general]\nOther=1\n", false, 0, false},
                      StackCase{"MissingSection", "[other]\nThreadStackSize=256\n", false, 0, false},
                      StackCase{"Letters", Stack("abc"), true, 0, false},
                      StackCase{"BelowMinimum", Stack(std::to_string(kBelowMinimum)), true, kBelowMinimum,
                                false},
                      StackCase{"Negative", Stack("-256"), true, -256, false},
                      StackCase{"BeyondThirtyTwoBits", Stack("4194304"), true, 4194304, false},
                      // Beyond int, the logged number stays at its limit.
                      StackCase{"BeyondInt", Stack("99999999999"), true, INT_MAX, false},
                      StackCase{"BelowInt", Stack("-99999999999"), true, INT_MIN, false}),
    [](const ::testing::TestParamInfo<StackCase> &info) { return std::string(info.param.name); });

// Without a routine no thread is made: the code is EINVAL's, and 0.
TEST(ThreadStartWithoutRoutine, IsLoggedAndGivesZero) {
    IniSandbox ini;
    LogCapture log;
    ini.WriteService(Stack("256"));
    EXPECT_EQ(SSThreadStart(nullptr, nullptr), 0);
    const std::vector<std::string> messages = log.Messages();
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[3], "QUEUE: pthread_create returns: " + std::to_string(EINVAL));
}

// A thread that cannot be created: its code is logged, the result is 0.
// Provoked in a child process by a 4 GiB stack under a low address-space
// limit, which the sanitizers' shadow memory does not allow.
TEST(ThreadStartFailure, IsLoggedAndGivesZero) {
#ifdef QLX_TEST_SANITIZED
    GTEST_SKIP() << "address-space limit cannot be used under a sanitizer";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            IniSandbox ini;
            LogCapture log;
            ini.WriteService(Stack("4194303"));
            long pages = 0;
            if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
                std::fclose(statm);
            }
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = static_cast<rlim_t>(pages) * 4096 + (rlim_t{1} << 30);
            setrlimit(RLIMIT_AS, &limit);
            int32_t started = SSThreadStart(DefaultRoutine, nullptr);
            std::vector<std::string> messages = log.Messages();
            bool logged = messages.size() == 5 && messages[3] == "QUEUE: pthread_create returns: 11" &&
                          messages[4] == "QUEUE:  get threadstacksize is:" + std::to_string(INT32_MAX);
            std::_Exit(started == 0 && logged ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace qlx::test
