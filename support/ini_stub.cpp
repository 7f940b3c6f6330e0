// Placeholder, being replaced: INI access that finds nothing.
#include "varnex.h"

extern "C" {
int32_t SMReadINIPathFileValue(const char *, const char *, int32_t, void *, uint32_t *, const void *, uint32_t,
                               const char *, int32_t) {
    return SM_STATUS_NOT_FOUND;
}
int32_t SMWriteINIPathFileValue(const char *, const char *, int32_t, const void *, uint32_t, const char *, int32_t) {
    return SM_STATUS_IO_ERROR;
}
}
