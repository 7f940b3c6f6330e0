// Fault injection by interposition: the test executable defines the support
// library's entry points (and uname) itself, so the library under test calls
// these first; each passes through to the real function unless a test armed
// a fault for its site. Production code is not changed in any way.
#ifndef QLX_TESTS_COMMON_FAULT_INJECTION_H
#define QLX_TESTS_COMMON_FAULT_INJECTION_H

#include <chrono>
#include <cstdint>

namespace qlx::test {

enum class Site {
    Alloc,          // SMAllocMem: fails with a null block
    MutexCreate,    // SMMutexCreate: fails with handle 0
    MutexLock,      // SMMutexLock
    MutexUnlock,    // SMMutexUnLock
    MutexDestroy,   // SMMutexDestroy
    EventCreate,    // SMEventCreate: fails with handle 0
    EventWait,      // SMEventWait
    SdoGetById,     // SMSDOConfigGetDataByID
    SdoGetByIndex,  // SMSDOConfigGetDataByIndex
    SdoAdd,         // SMSDOConfigAddData
    SdoRemove,      // SMSDOConfigRemoveData
    SdoClone,       // SMSDOConfigClone: fails with handle 0
    IniRead,        // SMReadINIPathFileValue
    IniWrite,       // SMWriteINIPathFileValue
    Count
};

// The nth call of the site from now (1 = the next one) fails with `result`
// (ignored by the sites that fail with a null or 0); with `persistent`, every
// call from then on fails too.
void ArmFault(Site site, long nth, int32_t result = 272, bool persistent = false);
void DisarmFault(Site site);
void ResetFaults();
// Every call of the site from now on waits `pause` before it goes on (0:
// no pause), so that a race window behind it is wide open on purpose.
void PauseBefore(Site site, std::chrono::microseconds pause);
// From now on every SMAllocMem of more than `size` bytes fails with null
// (0: none fails for its size), in this process and in children forked
// later.
void FailAllocationsAbove(uint32_t size);
// Every successful SMMutexLock of the calling thread from now on waits
// `pause` before it returns (0: no pause): the thread holds the mutex that
// long before it goes on.
void PauseAfterThisThreadsLocks(std::chrono::microseconds pause);
// Calls of the site since the last reset (failed ones included).
long Calls(Site site);
// True once an armed fault of the site has fired since it was armed.
bool Fired(Site site);

// uname: sysname to report (nullptr restores the real uname); FailUname makes
// it fail with -1.
void FakeUname(const char *sysname);
void FailUname(bool fail);

// Disarms every fault at scope exit.
struct FaultScope {
    FaultScope() { ResetFaults(); }
    ~FaultScope() { ResetFaults(); }
    FaultScope(const FaultScope &) = delete;
    FaultScope &operator=(const FaultScope &) = delete;
};

}  // namespace qlx::test

#endif
