/*
 * The process-wide diagnostic log: one file, a level for each of 13
 * modules, tagged and timestamped lines, rotation beyond 100 MiB and a fatal
 * print that reaches a default file while the log is off.
 */
#ifndef QLX_LOG_H
#define QLX_LOG_H

#include <stdio.h>

#include "qlx_types.h"

#define QLX_MODULE_COUNT 13

/* Highest message level written for each module type (index). */
typedef struct DebugMask {
    uint8_t level[QLX_MODULE_COUNT];
} DebugMask;

QLX_EXTERN_C_BEGIN

/* The open log file; null while the log is off. */
extern QLX_API FILE *DebugFile;
/* Full path of the log file (set by DebugInit). */
extern QLX_API qlx_string_object DebugPath;
/* The level array; null until DebugInit or SetDebugMask creates it. */
extern QLX_API DebugMask *mask;
/* The log mutex (support-library handle); 0 while none exists. */
extern QLX_API uint32_t mutex;
/* The property-name catalogue: tokens, each followed by "\n". */
extern QLX_API qlx_string_object propsCfg;

QLX_API int32_t GetDebugState(void);
QLX_API const char *GetModuleName(uint32_t module_type);
QLX_API int32_t DebugToggle(void);
QLX_API int32_t DebugExit(void);
QLX_API void SetDebugMask(const uint8_t *levels);
QLX_API uint8_t *GetDebugMask(void);
QLX_API int32_t GetDebugLogPath(char *buffer, uint32_t *size);
QLX_API int32_t GetDebugLogPath2(sm_string handle);
QLX_API int32_t PushLog2(sm_string name, uint32_t count);
QLX_API int32_t PushLog(const char *name, uint32_t count);
QLX_API void DebugPrint(const char *format, ...) QLX_PRINTF(1, 2);
QLX_API void DebugPrint2(uint32_t module_type, uint32_t level, const char *format, ...)
    QLX_PRINTF(3, 4);
QLX_API void FatalErrorPrint(uint32_t module_type, const char *format, ...) QLX_PRINTF(2, 3);
QLX_API void DebugInit(const char *directory);

QLX_EXTERN_C_END

#endif /* QLX_LOG_H */
