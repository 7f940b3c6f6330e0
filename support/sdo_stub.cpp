// Placeholder, being replaced: SDO sets that always fail.
#include "varnex.h"

extern "C" {
uint32_t SMSDOConfigAlloc(void) { return 0; }
int32_t SMSDOConfigFree(uint32_t) { return SM_STATUS_BAD_HANDLE; }
int32_t SMSDOConfigGetDataByID(uint32_t, uint16_t, uint32_t *, void *, uint32_t *) { return SM_STATUS_BAD_HANDLE; }
int32_t SMSDOConfigGetDataByIndex(uint32_t, uint32_t, uint32_t *, uint32_t *, void *, uint32_t *) {
    return SM_STATUS_BAD_HANDLE;
}
uint32_t SMSDOConfigGetCount(uint32_t) { return 0; }
uint32_t SMSDOConfigGetBinarySize(uint32_t) { return 0; }
int32_t SMSDOConfigAddData(uint32_t, uint16_t, uint8_t, const void *, uint32_t, int32_t) { return SM_STATUS_BAD_HANDLE; }
int32_t SMSDOConfigRemoveData(uint32_t, uint16_t, uint32_t, uint32_t) { return SM_STATUS_BAD_HANDLE; }
uint32_t SMSDOConfigClone(uint32_t) { return 0; }
}
