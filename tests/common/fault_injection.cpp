#include "common/fault_injection.h"

#include <dlfcn.h>
#include <sys/utsname.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "varnex.h"

namespace qlx::test {
namespace {

struct FaultState {
    std::atomic<long> calls{0};
    std::atomic<long> fail_at{0};  // call number that fails; 0 = none
    std::atomic<bool> persistent{false};
    std::atomic<bool> fired{false};
    std::atomic<int32_t> result{0};
    std::atomic<long> pause_us{0};
};

FaultState g_faults[static_cast<int>(Site::Count)];

FaultState &State(Site s) {
    return g_faults[static_cast<int>(s)];
}

// True when this call of the site is to fail; *result gets the code.
bool ShouldFail(Site s, int32_t *result) {
    FaultState &f = State(s);
    if (long pause = f.pause_us.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause));
    }
    long n = f.calls.fetch_add(1, std::memory_order_relaxed) + 1;
    long at = f.fail_at.load(std::memory_order_acquire);
    if (at == 0) return false;
    if (n == at || (n > at && f.persistent.load(std::memory_order_relaxed))) {
        f.fired.store(true, std::memory_order_relaxed);
        if (result) *result = f.result.load(std::memory_order_relaxed);
        return true;
    }
    return false;
}

template <typename Fn>
Fn Real(const char *name) {
    void *p = dlsym(RTLD_NEXT, name);
    if (!p) {
        std::fprintf(stderr, "fault injection: no real %s\n", name);
        std::abort();
    }
    return reinterpret_cast<Fn>(p);
}

std::mutex g_uname_lock;
std::string g_uname_sysname;
bool g_uname_fake = false;
bool g_uname_fail = false;

}  // namespace

void ArmFault(Site site, long nth, int32_t result, bool persistent) {
    FaultState &f = State(site);
    f.result.store(result);
    f.persistent.store(persistent);
    f.fired.store(false);
    f.fail_at.store(f.calls.load() + nth, std::memory_order_release);
}

thread_local long t_pause_after_lock_us = 0;
std::atomic<uint32_t> g_fail_allocations_above{0};

void FailAllocationsAbove(uint32_t size) {
    g_fail_allocations_above.store(size);
}

void PauseAfterThisThreadsLocks(std::chrono::microseconds pause) {
    t_pause_after_lock_us = static_cast<long>(pause.count());
}

void PauseBefore(Site site, std::chrono::microseconds pause) {
    State(site).pause_us.store(static_cast<long>(pause.count()));
}

void DisarmFault(Site site) {
    State(site).fail_at.store(0);
}

void ResetFaults() {
    for (auto &f : g_faults) {
        f.fail_at.store(0);
        f.calls.store(0);
        f.fired.store(false);
        f.persistent.store(false);
        f.pause_us.store(0);
    }
    g_fail_allocations_above.store(0);
    FakeUname(nullptr);
    FailUname(false);
}

long Calls(Site site) {
    return State(site).calls.load();
}
bool Fired(Site site) {
    return State(site).fired.load();
}

void FakeUname(const char *sysname) {
    std::lock_guard<std::mutex> g(g_uname_lock);
    g_uname_fake = sysname != nullptr;
    g_uname_sysname = sysname ? sysname : "";
}

void FailUname(bool fail) {
    std::lock_guard<std::mutex> g(g_uname_lock);
    g_uname_fail = fail;
}

}  // namespace qlx::test

using qlx::test::Real;
using qlx::test::ShouldFail;
using qlx::test::Site;

extern "C" {

void *SMAllocMem(uint32_t size) noexcept {
    static auto real = Real<void *(*)(uint32_t)>("SMAllocMem");
    if (ShouldFail(Site::Alloc, nullptr)) return nullptr;
    const uint32_t above = qlx::test::g_fail_allocations_above.load(std::memory_order_relaxed);
    if (above != 0 && size > above) return nullptr;
    return real(size);
}

uint32_t SMMutexCreate(uint32_t flags) noexcept {
    static auto real = Real<uint32_t (*)(uint32_t)>("SMMutexCreate");
    if (ShouldFail(Site::MutexCreate, nullptr)) return 0;
    return real(flags);
}

int32_t SMMutexLock(uint32_t m, int32_t timeout) noexcept {
    static auto real = Real<int32_t (*)(uint32_t, int32_t)>("SMMutexLock");
    int32_t rc = 0;
    if (ShouldFail(Site::MutexLock, &rc)) return rc;
    rc = real(m, timeout);
    if (rc == 0 && qlx::test::t_pause_after_lock_us != 0)
        std::this_thread::sleep_for(std::chrono::microseconds(qlx::test::t_pause_after_lock_us));
    return rc;
}

int32_t SMMutexUnLock(uint32_t m) noexcept {
    static auto real = Real<int32_t (*)(uint32_t)>("SMMutexUnLock");
    int32_t rc = 0;
    if (ShouldFail(Site::MutexUnlock, &rc)) return rc;
    return real(m);
}

int32_t SMMutexDestroy(uint32_t m) noexcept {
    static auto real = Real<int32_t (*)(uint32_t)>("SMMutexDestroy");
    int32_t rc = 0;
    if (ShouldFail(Site::MutexDestroy, &rc)) return rc;
    return real(m);
}

uint32_t SMEventCreate(uint32_t a, uint32_t b, uint32_t c) noexcept {
    static auto real = Real<uint32_t (*)(uint32_t, uint32_t, uint32_t)>("SMEventCreate");
    if (ShouldFail(Site::EventCreate, nullptr)) return 0;
    return real(a, b, c);
}

int32_t SMEventWait(uint32_t e, int32_t timeout) noexcept {
    static auto real = Real<int32_t (*)(uint32_t, int32_t)>("SMEventWait");
    int32_t rc = 0;
    if (ShouldFail(Site::EventWait, &rc)) return rc;
    return real(e, timeout);
}

int32_t SMSDOConfigGetDataByID(uint32_t set, uint16_t id, uint32_t *type, void *buf,
                               uint32_t *size) noexcept {
    static auto real =
        Real<int32_t (*)(uint32_t, uint16_t, uint32_t *, void *, uint32_t *)>("SMSDOConfigGetDataByID");
    int32_t rc = 0;
    if (ShouldFail(Site::SdoGetById, &rc)) return rc;
    return real(set, id, type, buf, size);
}

int32_t SMSDOConfigGetDataByIndex(uint32_t set, uint32_t index, uint32_t *id, uint32_t *type, void *buf,
                                  uint32_t *size) noexcept {
    static auto real = Real<int32_t (*)(uint32_t, uint32_t, uint32_t *, uint32_t *, void *, uint32_t *)>(
        "SMSDOConfigGetDataByIndex");
    int32_t rc = 0;
    if (ShouldFail(Site::SdoGetByIndex, &rc)) return rc;
    return real(set, index, id, type, buf, size);
}

int32_t SMSDOConfigAddData(uint32_t set, uint16_t id, uint8_t type, const void *value, uint32_t size,
                           int32_t replace) noexcept {
    static auto real =
        Real<int32_t (*)(uint32_t, uint16_t, uint8_t, const void *, uint32_t, int32_t)>("SMSDOConfigAddData");
    int32_t rc = 0;
    if (ShouldFail(Site::SdoAdd, &rc)) return rc;
    return real(set, id, type, value, size, replace);
}

int32_t SMSDOConfigRemoveData(uint32_t set, uint16_t id, uint32_t a, uint32_t b) noexcept {
    static auto real = Real<int32_t (*)(uint32_t, uint16_t, uint32_t, uint32_t)>("SMSDOConfigRemoveData");
    int32_t rc = 0;
    if (ShouldFail(Site::SdoRemove, &rc)) return rc;
    return real(set, id, a, b);
}

uint32_t SMSDOConfigClone(uint32_t set) noexcept {
    static auto real = Real<uint32_t (*)(uint32_t)>("SMSDOConfigClone");
    if (ShouldFail(Site::SdoClone, nullptr)) return 0;
    return real(set);
}

int32_t SMReadINIPathFileValue(const char *section, const char *key, int32_t type, void *buffer,
                               uint32_t *size, const void *def, uint32_t def_size, const char *path,
                               int32_t flags) noexcept {
    static auto real = Real<int32_t (*)(const char *, const char *, int32_t, void *, uint32_t *, const void *,
                                        uint32_t, const char *, int32_t)>("SMReadINIPathFileValue");
    int32_t rc = 0;
    if (ShouldFail(Site::IniRead, &rc)) return rc;
    return real(section, key, type, buffer, size, def, def_size, path, flags);
}

int32_t SMWriteINIPathFileValue(const char *section, const char *key, int32_t type, const void *value,
                                uint32_t size, const char *path, int32_t flags) noexcept {
    static auto real =
        Real<int32_t (*)(const char *, const char *, int32_t, const void *, uint32_t, const char *, int32_t)>(
            "SMWriteINIPathFileValue");
    int32_t rc = 0;
    if (ShouldFail(Site::IniWrite, &rc)) return rc;
    return real(section, key, type, value, size, path, flags);
}

int uname(struct utsname *buf) noexcept {
    static auto real = Real<int (*)(struct utsname *)>("uname");
    {
        std::lock_guard<std::mutex> g(qlx::test::g_uname_lock);
        if (qlx::test::g_uname_fail) return -1;
        if (qlx::test::g_uname_fake) {
            std::memset(buf, 0, sizeof *buf);
            std::strncpy(buf->sysname, qlx::test::g_uname_sysname.c_str(), sizeof buf->sysname - 1);
            std::strcpy(buf->release, "1.0");
            return 0;
        }
    }
    return real(buf);
}

}  // extern "C"
