/*
 * String handles, trims and host probes.
 *
 * A handle owns one growable byte string, always zero-terminated. No handle
 * operation checks its handle: pass one from sm_create (not yet destroyed)
 * or the address of an exported string global. Copies copy the value.
 *
 * Out of memory: an operation that grows a text (sm_strcpy, sm_strcat,
 * sm_sprintf) and cannot get memory keeps the old text whole and unchanged;
 * no result reports it. sm_create never hands back null: when no memory is
 * left it hands out one of a small static reserve of string objects (which
 * sm_destroy takes back), and only when the reserve is used up too it
 * writes a message on stderr and aborts, as there is no result to report it
 * through.
 */
#ifndef QLX_STRING_H
#define QLX_STRING_H

#include "qlx_types.h"

QLX_EXTERN_C_BEGIN

/* Creates a handle with an empty text; the caller destroys it. */
QLX_API sm_string sm_create(void) QLX_NOTHROW;
/* Destroys a handle from sm_create (never an exported global's address). */
QLX_API void sm_destroy(sm_string handle) QLX_NOTHROW;
/* Gives the text's length in bytes. */
QLX_API uint32_t sm_strlen(sm_string handle) QLX_NOTHROW;
/* Copies the source's text into the destination; returns dst. */
QLX_API sm_string sm_strcpy(sm_string dst, sm_string src) QLX_NOTHROW;
/* Appends text (not null) up to its zero byte; returns the handle. */
QLX_API sm_string sm_strcat(sm_string handle, const char *text) QLX_NOTHROW;
/* Replaces the text by the output, cut to 1023 bytes and up to its first
 * zero byte; returns the formatter's result (1024 or more means the text
 * was cut; negative on a formatting error). */
QLX_API int32_t sm_sprintf(sm_string handle, const char *format, ...) QLX_NOTHROW QLX_PRINTF(2, 3);
/* Compares two texts byte by byte as strcmp does: negative, 0 or positive. */
QLX_API int32_t sm_strcmp(sm_string a, sm_string b) QLX_NOTHROW;
/* Compares two texts as sm_strcmp does, ignoring the case of letters as
 * strcasecmp does. */
QLX_API int32_t sm_stricmp(sm_string a, sm_string b) QLX_NOTHROW;
/* Finds the first occurrence of pattern inside the handle's text, or null;
 * valid until the handle is next changed. */
QLX_API char *sm_strstr(sm_string handle, const char *pattern) QLX_NOTHROW;
/* Removes leading and trailing 0x20 bytes only. */
QLX_API void StripLeadingTrailingSpaces2(sm_string handle) QLX_NOTHROW;
/* Removes leading and trailing 0x20 bytes of a plain text in place; bytes
 * freed up are zeroed, nothing is written beyond the old terminator. It
 * works in the buffer itself, without a string copy, so it cannot run out
 * of memory. A null text is left alone (there is no result through which to
 * refuse it). */
QLX_API void StripLeadingTrailingSpaces(char *text) QLX_NOTHROW;

/* Host probes; each looks again at every call. */

/* Tells whether this is a service console host: 1 when
 * "/etc/vmware-release" exists, else 0. */
QLX_API int32_t IsCosEsx(void) QLX_NOTHROW;
/* Tells whether this is a SUSE host: 1 when "/etc/SuSE-release" exists,
 * else 0. */
QLX_API int32_t IsSuse(void) QLX_NOTHROW;
/* Tells whether this is an ESXi host: 1 when uname's sysname begins with
 * "VMkernel", else 0. */
QLX_API int32_t IsiEsx(void) QLX_NOTHROW;

QLX_EXTERN_C_END

#endif /* QLX_STRING_H */
