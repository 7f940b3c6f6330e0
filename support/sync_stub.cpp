// Placeholder, being replaced: mutexes and events that always fail.
#include "varnex.h"

extern "C" {
uint32_t SMMutexCreate(uint32_t) { return 0; }
int32_t SMMutexLock(uint32_t, int32_t) { return SM_STATUS_BAD_HANDLE; }
int32_t SMMutexUnLock(uint32_t) { return SM_STATUS_BAD_HANDLE; }
int32_t SMMutexDestroy(uint32_t) { return SM_STATUS_BAD_HANDLE; }
uint32_t SMEventCreate(uint32_t, uint32_t, uint32_t) { return 0; }
int32_t SMEventSet(uint32_t) { return SM_STATUS_BAD_HANDLE; }
int32_t SMEventReset(uint32_t) { return SM_STATUS_BAD_HANDLE; }
int32_t SMEventWait(uint32_t, int32_t) { return SM_STATUS_BAD_HANDLE; }
int32_t SMEventDestroy(uint32_t) { return SM_STATUS_BAD_HANDLE; }
}
