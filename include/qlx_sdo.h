/*
 * SDO property helpers: dump a property set into the log, read properties,
 * copy and move them between sets. Sets are 32-bit support-library handles.
 */
#ifndef QLX_SDO_H
#define QLX_SDO_H

#include "qlx_types.h"

/* Property that lists the ids making up an object's nexus. */
#define QLX_NEXUS_LIST_ID 24692u

QLX_EXTERN_C_BEGIN

QLX_API const char *findPropertyName(uint32_t id, sm_string name);
QLX_API void PrintPropertySet2(uint32_t module_type, uint32_t level, uint32_t set, sm_string prefix);
QLX_API void PrintPropertySet(uint32_t module_type, uint32_t level, uint32_t set);

QLX_API int32_t GetPropertyU64(uint32_t set, uint32_t id, uint64_t *area);
QLX_API int32_t GetPropertyU32(uint32_t set, uint32_t id, uint32_t *area);
QLX_API int32_t GetProperty(uint32_t set, uint32_t id, void **block);
QLX_API int32_t GetProperty2(uint32_t set, uint32_t id, void **block, uint32_t *type, uint32_t *size);
QLX_API int32_t MoveProperty(uint32_t source, uint32_t destination, uint32_t id);
QLX_API int32_t MoveProperty2(uint32_t source, uint32_t destination, uint32_t id, uint32_t new_id);
QLX_API int32_t CopyProperty(uint32_t source, uint32_t destination, uint32_t id);
QLX_API int32_t CopyProperty2(uint32_t source, uint32_t destination, uint32_t id, uint32_t new_id);
QLX_API int32_t CopyNexus(uint32_t source, uint32_t destination);

QLX_EXTERN_C_END

#endif /* QLX_SDO_H */
