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

/* Status codes (signed 32-bit results). */

#define QLX_SUCCESS 0              /* done */
#define QLX_NULL_QUEUE 1           /* queue operations: null handle */
#define QLX_EVENT_COUNTED 1        /* InsertEventinQueue: counted into an entry */
#define QLX_BUFFER_TOO_SMALL 16    /* buffer protocol: *size now holds the needed size */
#define QLX_NO_MORE_PROPERTIES 271 /* a property set has no further property */
#define QLX_NO_MEMORY 272          /* memory ran out */
#define QLX_FAILURE (-1)           /* refused argument or failed step */

#endif /* QLX_TYPES_H */
