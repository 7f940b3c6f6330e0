// The support library's codes that the library hands on unchanged are
// named for callers in qlx_types.h (QLX_SM_*, and the three it shares with
// the library). Code that passes a result through includes this header, so
// a support library whose values moved fails the build instead of callers.
#ifndef QLX_UTIL_STATUS_H
#define QLX_UTIL_STATUS_H

#include "qlx_types.h"
#include "varnex.h"

static_assert(QLX_SUCCESS == SM_STATUS_SUCCESS, "success is 0 on both sides");
static_assert(QLX_BUFFER_TOO_SMALL == SM_STATUS_DATA_OVERRUN, "one code for a short buffer");
static_assert(QLX_NO_MORE_PROPERTIES == SM_STATUS_NO_MORE_DATA, "the enumeration's end");
static_assert(QLX_NO_MEMORY == SM_STATUS_NO_MEMORY, "one code for no memory");
static_assert(QLX_SM_BAD_PARAMETER == SM_STATUS_BAD_PARAMETER, "handed on unchanged");
static_assert(QLX_SM_NOT_FOUND == SM_STATUS_NOT_FOUND, "handed on unchanged");
static_assert(QLX_SM_BAD_HANDLE == SM_STATUS_BAD_HANDLE, "handed on unchanged");
static_assert(QLX_SM_TIMEOUT == SM_STATUS_TIMEOUT, "handed on unchanged");
static_assert(QLX_SM_IO_ERROR == SM_STATUS_IO_ERROR, "handed on unchanged");
static_assert(QLX_SM_REFUSED == SM_STATUS_REFUSED, "handed on unchanged");
static_assert(QLX_SM_NOT_OWNER == SM_STATUS_NOT_OWNER, "handed on unchanged");
static_assert(QLX_SM_DEADLOCK == SM_STATUS_DEADLOCK, "handed on unchanged");

#endif  // QLX_UTIL_STATUS_H
