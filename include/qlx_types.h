/*
 * Shared types of libqlx_sm_queue: the export macro, status codes and the
 * string handle.
 *
 * In C++ an sm_string is a std::string *, and the exported string globals
 * (DebugPath, propsCfg, installpath, nimbinstallpath) are std::string
 * objects, so their addresses are handles. In C the handle is a pointer to
 * an incomplete struct and the globals are objects of that incomplete type:
 * C code passes &DebugPath and never looks inside.
 */
#ifndef QLX_TYPES_H
#define QLX_TYPES_H

#include <stdint.h>

#if defined(QLX_BUILD)
#define QLX_API __attribute__((visibility("default")))
#else
#define QLX_API
#endif

#if defined(__GNUC__)
#define QLX_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QLX_PRINTF(fmt, args)
#endif

#ifdef __cplusplus
#include <string>
typedef std::string *sm_string;
typedef std::string qlx_string_object;
#define QLX_EXTERN_C_BEGIN extern "C" {
#define QLX_EXTERN_C_END }
#else
struct sm_string_object;
typedef struct sm_string_object *sm_string;
typedef struct sm_string_object qlx_string_object;
#define QLX_EXTERN_C_BEGIN
#define QLX_EXTERN_C_END
#endif

/* Status codes (signed 32-bit results). */
#define QLX_SUCCESS 0
#define QLX_NULL_QUEUE 1    /* queue operations: null handle */
#define QLX_EVENT_COUNTED 1 /* InsertEventinQueue: counted into an entry */
#define QLX_BUFFER_TOO_SMALL 16
#define QLX_NO_MORE_PROPERTIES 271
#define QLX_NO_MEMORY 272
#define QLX_FAILURE (-1)

#endif /* QLX_TYPES_H */
