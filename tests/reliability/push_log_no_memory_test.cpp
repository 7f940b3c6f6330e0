// PushLog2 without heap memory: the backup names cannot be built, so the
// call gives 272 and moves no file, however many backups are asked for. The
// test executable replaces the global operator new, so that the library's
// strings see the failures too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "common/fault_injection.h"
#include "common/test_files.h"
#include "qlx_log.h"
#include "qlx_string.h"

// (GCC takes the malloc-backed pair for a mismatch once it inlines them.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
static std::atomic<bool> g_fail_new{false};

void *operator new(std::size_t size) {
    if (g_fail_new.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    if (g_fail_new.load(std::memory_order_relaxed)) return nullptr;
    return std::malloc(size ? size : 1);
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}

namespace qlx::test {
namespace {

struct NoMemory {
    NoMemory() { g_fail_new = true; }
    ~NoMemory() { g_fail_new = false; }
    NoMemory(const NoMemory &) = delete;
    NoMemory &operator=(const NoMemory &) = delete;
};

TEST(PushLogNoMemory, GivesNoMemoryAndMovesNoFile) {
    FaultScope faults;
    TempDir dir;
    const std::string base = dir.file("a-log-name-longer-than-a-short-string.log");
    sm_string name = sm_create();
    sm_strcat(name, base.c_str());
    // Up to 1001 names: far more than the string type's reserve.
    for (uint32_t count : {1u, 8u, 1000u}) {
        SCOPED_TRACE("count " + std::to_string(count));
        WriteFile(base, "current");
        WriteFile(base + ".1", "older");
        int32_t rc;
        {
            NoMemory no_memory;
            rc = PushLog2(name, count);
        }
        EXPECT_EQ(QLX_NO_MEMORY, rc);
        EXPECT_EQ("current", ReadFile(base));
        EXPECT_EQ("older", ReadFile(base + ".1"));
        EXPECT_FALSE(FileExists(base + ".2"));
    }
    // With memory again, the same call shifts.
    EXPECT_EQ(0, PushLog2(name, 8));
    EXPECT_EQ("current", ReadFile(base + ".1"));
    EXPECT_EQ("older", ReadFile(base + ".2"));
    sm_destroy(name);
}

}  // namespace
}  // namespace qlx::test
