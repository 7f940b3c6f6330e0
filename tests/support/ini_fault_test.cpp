// INI reads and writes when the system lets them down: every allocation on
// the way failing in turn, and the sync and rename steps of a write
// failing. A failed write leaves the file as it was (or absent) and no
// temporary beside it.
//
// This executable interposes rename, fsync and the global operator new and
// delete: the support library reaches them through the dynamic linker, and
// the executable exports its own definitions, so these win. Each passes
// through unless a test armed it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "common/ini_access.h"
#include "common/test_files.h"
#include "varnex.h"

namespace qlx::test {
namespace {

// Fails the nth call from the arming on (1 = the next one), once.
struct Fault {
    std::atomic<long> countdown{0};
    std::atomic<bool> fired{false};

    void Arm(long nth) {
        fired.store(false);
        countdown.store(nth);
    }
    void Disarm() { countdown.store(0); }
    bool Take() {
        if (countdown.load(std::memory_order_relaxed) <= 0) return false;
        if (countdown.fetch_sub(1) != 1) return false;
        fired.store(true);
        return true;
    }
};

Fault g_new;
Fault g_fsync;
Fault g_rename;

template <typename Fn>
Fn Real(const char *name) {
    void *p = dlsym(RTLD_NEXT, name);
    if (!p) std::abort();
    return reinterpret_cast<Fn>(p);
}

// Out of line, so that the compiler does not see malloc and free meet in
// the callers of new and delete.
__attribute__((noinline)) void *Acquire(std::size_t size) {
    if (g_new.Take()) throw std::bad_alloc();
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void Release(void *p) noexcept {
    std::free(p);
}

}  // namespace
}  // namespace qlx::test

void *operator new(std::size_t size) {
    return qlx::test::Acquire(size);
}
void *operator new[](std::size_t size) {
    return qlx::test::Acquire(size);
}
void operator delete(void *p) noexcept {
    qlx::test::Release(p);
}
void operator delete[](void *p) noexcept {
    qlx::test::Release(p);
}
void operator delete(void *p, std::size_t) noexcept {
    qlx::test::Release(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    qlx::test::Release(p);
}

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
    static auto real = qlx::test::Real<int (*)(int)>("fsync");
    if (qlx::test::g_fsync.Take()) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

extern "C" __attribute__((visibility("default"))) int rename(const char *from, const char *to) noexcept {
    static auto real = qlx::test::Real<int (*)(const char *, const char *)>("rename");
    if (qlx::test::g_rename.Take()) {
        errno = EIO;
        return -1;
    }
    return real(from, to);
}

namespace qlx::test {
namespace {

const std::string kFile = "; top\n[a]\nx=1\nk=old\n";

struct WriteKind {
    const char *name;
    bool exists;
    const char *section;
    const char *key;
};

// gtest shows a parameter by its case name, not as raw bytes.
void PrintTo(const WriteKind &c, std::ostream *os) {
    *os << c.name;
}

const WriteKind kWriteKinds[] = {
    {"Replace", true, "a", "k"},
    {"AddKey", true, "a", "n"},
    {"AddSection", true, "b", "k"},
    {"NewFile", false, "a", "k"},
};

class IniFault : public testing::TestWithParam<WriteKind> {
protected:
    void SetUp() override {
        path_ = dir_.file("a.ini");
        if (GetParam().exists) WriteFile(path_, kFile);
    }
    void TearDown() override {
        for (Fault *f : {&g_new, &g_fsync, &g_rename}) f->Disarm();
    }
    int32_t Write() { return IniWrite(path_, GetParam().section, GetParam().key, "new value"); }
    // The file as it was, and nothing beside it but the lock file.
    void ExpectUntouched() {
        if (GetParam().exists) {
            EXPECT_EQ(kFile, ReadFile(path_));
        } else {
            EXPECT_FALSE(FileExists(path_));
        }
        EXPECT_FALSE(FileExists(path_ + ".tmp")) << "a temporary was left";
    }

    TempDir dir_;
    std::string path_;
};

TEST_P(IniFault, EachAllocationFailingGivesNoMemoryAndNoChange) {
    long steps = 0;
    for (long nth = 1;; ++nth) {
        g_new.Arm(nth);
        const int32_t rc = Write();
        g_new.Disarm();
        if (!g_new.fired.load()) {
            ASSERT_EQ(0, rc);
            break;
        }
        ++steps;
        ASSERT_EQ(SM_STATUS_NO_MEMORY, rc) << "allocation " << nth;
        ExpectUntouched();
        if (HasFailure()) return;
    }
    EXPECT_GT(steps, 0);
    EXPECT_EQ("new value", IniValue(path_, GetParam().section, GetParam().key));
}

TEST_P(IniFault, FailedSyncOrRenameOfTheTemporaryChangesNothing) {
    for (Fault *f : {&g_fsync, &g_rename}) {
        f->Arm(1);
        EXPECT_EQ(SM_STATUS_IO_ERROR, Write());
        EXPECT_TRUE(f->fired.load());
        ExpectUntouched();
    }
    EXPECT_EQ(0, Write());
    EXPECT_EQ("new value", IniValue(path_, GetParam().section, GetParam().key));
}

// The second sync is the directory's, after the rename: the new text is in
// place, but the write is reported as failed because it may not survive a
// crash.
TEST_P(IniFault, FailedDirectorySyncIsReported) {
    g_fsync.Arm(2);
    EXPECT_EQ(SM_STATUS_IO_ERROR, Write());
    EXPECT_TRUE(g_fsync.fired.load());
    EXPECT_EQ("new value", IniValue(path_, GetParam().section, GetParam().key));
    EXPECT_FALSE(FileExists(path_ + ".tmp"));
}

INSTANTIATE_TEST_SUITE_P(Ini, IniFault, testing::ValuesIn(kWriteKinds),
                         [](const testing::TestParamInfo<WriteKind> &info) { return info.param.name; });

TEST(IniReadFault, EachAllocationFailingGivesNoMemoryAndLeavesTheBuffer) {
    TempDir dir;
    const std::string path = dir.file("a.ini");
    WriteFile(path, kFile);
    long steps = 0;
    for (long nth = 1;; ++nth) {
        std::vector<char> buf(32, 'Z');
        uint32_t size = static_cast<uint32_t>(buf.size());
        g_new.Arm(nth);
        const int32_t rc = SMReadINIPathFileValue("a", "k", 1, buf.data(), &size, "", 0, path.c_str(), 1);
        g_new.Disarm();
        if (!g_new.fired.load()) {
            ASSERT_EQ(0, rc);
            EXPECT_STREQ("old", buf.data());
            break;
        }
        ++steps;
        ASSERT_EQ(SM_STATUS_NO_MEMORY, rc) << "allocation " << nth;
        EXPECT_EQ(std::vector<char>(32, 'Z'), buf);
        EXPECT_EQ(32u, size);
    }
    EXPECT_GT(steps, 0);
}

}  // namespace
}  // namespace qlx::test
