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

/* Marks an exported name: default visibility while the library is built
 * (the library hides every other name), nothing for its users. */
#if defined(QLX_BUILD)
#define QLX_API __attribute__((visibility("default")))
#else
#define QLX_API
#endif

/* Marks an exported function that never lets an exception out: noexcept in
 * C++ (the library's definitions say so too), nothing in C. */
#ifdef __cplusplus
#define QLX_NOTHROW noexcept
#else
#define QLX_NOTHROW
#endif

/* Lets the compiler check a printf-style format and its arguments. */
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
/* A string handle (std::string * in C++). */
typedef struct sm_string_object *sm_string;
/* The type of the exported string globals (std::string in C++). */
typedef struct sm_string_object qlx_string_object;
/* Open and close the exported declarations (extern "C" in C++). */
#define QLX_EXTERN_C_BEGIN
#define QLX_EXTERN_C_END /* closes QLX_EXTERN_C_BEGIN */
#endif

/* Status codes (signed 32-bit results). The library's own codes come
 * first; the codes after them are the support library's, which the library
 * hands on unchanged where an operation says "the support library's code".
 * What each family can give besides QLX_SUCCESS:
 * - log (qlx_log.h): QLX_FAILURE, QLX_NO_MEMORY; DebugToggle and DebugExit
 *   the support library's code of the log mutex (QLX_SM_BAD_HANDLE when no
 *   log mutex exists).
 * - queue (qlx_queue.h): QLX_NULL_QUEUE, QLX_FAILURE, QLX_NO_MEMORY, and the
 *   support library's code of a refused lock or wait (QLX_SM_BAD_HANDLE,
 *   QLX_SM_DEADLOCK, ...).
 * - event map (qlx_events.h): QLX_EVENT_COUNTED from InsertEventinQueue,
 *   QLX_FAILURE, and the support library's code when QEventMutex cannot be
 *   taken (QLX_SM_TIMEOUT, QLX_SM_BAD_HANDLE).
 * - property access and transfer (qlx_sdo.h): QLX_FAILURE, QLX_NO_MEMORY,
 *   and the support library's code of a failed SDO call (QLX_SM_NOT_FOUND,
 *   QLX_SM_BAD_HANDLE, QLX_SM_REFUSED, ...).
 * - configuration (qlx_config.h): QLX_BUFFER_TOO_SMALL, QLX_NO_MEMORY,
 *   QLX_FAILURE, and from the private INI values the support library's code
 *   (QLX_SM_NOT_FOUND, QLX_BUFFER_TOO_SMALL, QLX_SM_IO_ERROR, ...).
 * - string handles (qlx_string.h) give no status codes.
 * SSThreadStart, GetDebugState and the host probes answer 1 or 0 (yes or
 * no): those are not status codes.
 * QLX_NULL_QUEUE and QLX_EVENT_COUNTED share the value 1: each belongs to
 * its own family, and no operation can give both. */

#define QLX_SUCCESS 0              /* done */
#define QLX_NULL_QUEUE 1           /* queue operations: null handle */
#define QLX_EVENT_COUNTED 1        /* InsertEventinQueue: counted into an entry */
#define QLX_BUFFER_TOO_SMALL 16    /* buffer protocol: *size now holds the needed size */
#define QLX_NO_MORE_PROPERTIES 271 /* a property set has no further property */
#define QLX_NO_MEMORY 272          /* memory ran out */
#define QLX_FAILURE (-1)           /* refused argument or failed step */

/* The support library's codes that reach callers unchanged. Its values of
 * QLX_BUFFER_TOO_SMALL, QLX_NO_MORE_PROPERTIES and QLX_NO_MEMORY are the
 * library's own. */

#define QLX_SM_BAD_PARAMETER 2 /* a null pointer or a zero size it needed */
#define QLX_SM_NOT_FOUND 256   /* no such property, INI file, section or key */
#define QLX_SM_BAD_HANDLE 257  /* a 0, stale or destroyed handle */
#define QLX_SM_TIMEOUT 258     /* a timed lock or wait ran out */
#define QLX_SM_IO_ERROR 259    /* a file could not be read or written */
#define QLX_SM_REFUSED 260     /* an input that would corrupt a set or an INI file */
#define QLX_SM_NOT_OWNER 261   /* the release of a mutex the caller does not hold */
#define QLX_SM_DEADLOCK 262    /* a lock of a mutex the caller already holds */

#endif /* QLX_TYPES_H */
