/*
 * Configuration lookups (registration file, private INI values, load list,
 * install and logging directories) and the worker-thread start.
 *
 * Buffer protocol: *size is the buffer's room; when it is smaller than the
 * text's length plus one, *size receives that needed size, the buffer is
 * untouched and the result is QLX_BUFFER_TOO_SMALL; otherwise text and zero
 * byte are copied, *size becomes the needed size and the result is
 * QLX_SUCCESS.
 */
#ifndef QLX_CONFIG_H
#define QLX_CONFIG_H

#include "qlx_types.h"

QLX_EXTERN_C_BEGIN

/* A program must not define objects named installpath or nimbinstallpath
 * (qlx_sm_queue.h): the install directory is then not looked up. */

/* The install directory once the library has looked it up (empty before):
 * see GetInstallPath2. */
extern QLX_API qlx_string_object installpath;
/* Exported for callers; the library never reads or writes it. */
extern QLX_API qlx_string_object nimbinstallpath;

/* Finds the INI directory and copies it into the handle: the value of the
 * first token
 * "kellmark.storage.inifilepath=<value>" of the registration file (tokens
 * are runs of bytes that are not white space; the key matches whole and
 * case-sensitive), or, when the handle's text is empty afterwards, the
 * install directory. Tokens are read whole whatever their length: a token
 * longer than 511 bytes is neither cut nor split, so a long directory is
 * taken as it stands and the tail of a long token is never mistaken for a
 * token of its own. The file is read anew at every call.
 * QLX_SUCCESS; QLX_FAILURE when the registration file cannot be opened
 * (reported through FatalErrorPrint, the handle untouched), when the install
 * directory that should take the value's place is refused (GetInstallPath2),
 * or the handle is null; QLX_NO_MEMORY when no memory is left. */
QLX_API int32_t GetIniFilePath(sm_string handle) QLX_NOTHROW;
/* Reads a private value into the caller's buffer: from
 * "<INI dir>/evtsconf.ini" when the section begins with "ravune" (the first 6
 * bytes, case-sensitive), else from "<INI dir>/stsvc.ini". The support
 * library's result is handed back (QLX_SUCCESS: the value stands
 * zero-terminated in the buffer; QLX_SM_NOT_FOUND; QLX_BUFFER_TOO_SMALL with
 * the needed size stored; QLX_SM_IO_ERROR; ...). QLX_FAILURE when the
 * registration file cannot be opened (the support library is not called and
 * the buffer is untouched), or for a null section, key or size pointer.
 * SSGetPrivateIniValue is the same operation under a second name. */
QLX_API int32_t SSGetPrivateIniValue2(const char *section, const char *key, char *value,
                                      uint32_t *size) QLX_NOTHROW;
/* Reads a private value: SSGetPrivateIniValue2 under its second name. */
QLX_API int32_t SSGetPrivateIniValue(const char *section, const char *key, char *value,
                                     uint32_t *size) QLX_NOTHROW;
/* Writes a private value, always into "<INI dir>/stsvc.ini" whatever the
 * section; the support library's result, or QLX_FAILURE as for the read (a null
 * value included). SSSetPrivateIniValue is the same operation. */
QLX_API int32_t SSSetPrivateIniValue2(const char *section, const char *key, const char *value) QLX_NOTHROW;
/* Writes a private value: SSSetPrivateIniValue2 under its second name. */
QLX_API int32_t SSSetPrivateIniValue(const char *section, const char *key, const char *value) QLX_NOTHROW;
/* Reads the load list, the vendor libraries to load: an array of 9 slots
 * (SMAllocMem); the first *count point to 33-byte
 * entries "lib" + the value of "loadvils"/"vil<n>", n from 0 to 8 in order,
 * keys that cannot be read (missing, or longer than 29 bytes) skipped. The
 * caller frees every entry and the array with SMFreeMem. QLX_SUCCESS;
 * QLX_NO_MEMORY when any allocation fails (everything allocated is freed and
 * the out-parameters are untouched); QLX_FAILURE for a null out-parameter. */
QLX_API int32_t GetVILLoadList(char ***list, uint32_t *count) QLX_NOTHROW;
/* Starts a detached thread with the configured "general"/"ThreadStackSize"
 * (KiB, read as strtol base 10 and anew at every call), logging every step
 * at level 3 under module type 0; 1 when the thread was created, else 0.
 * A setting that is missing, unreadable, refused by the thread library
 * (0, below the minimum stack), negative, or whose size in bytes does not
 * fit 32 bits (above 4194303 KiB) is a refused request: "Failed to set the
 * specified threadstacksize" is logged and the thread starts with the
 * default stack size. Numbers beyond the range of a 32-bit int are logged
 * at its limits (the text's number, and a read-back byte size above
 * 2147483647). A null routine is not started: it is logged as the creation
 * result EINVAL and gives 0. */
QLX_API int32_t SSThreadStart(void *(*routine)(void *), void *argument) QLX_NOTHROW;
/* Copies the install directory into the handle: installpath when it is not
 * empty, else the built-in default, with which installpath is filled on
 * first use. The fill happens once only (a once-only initialisation), so
 * concurrent first callers each get the whole directory and only the call
 * that fills it writes its three log lines. If a caller empties installpath
 * later, the library does not fill it again (that write would race with
 * readers); it hands out the default directory. QLX_SUCCESS; QLX_FAILURE
 * for a null handle, and when installpath or the log's objects it writes
 * through are a program's (qlx_sm_queue.h; the handle untouched);
 * QLX_NO_MEMORY when no memory is left (the handle may then hold a partial
 * copy). */
QLX_API int32_t GetInstallPath2(sm_string handle) QLX_NOTHROW;
/* Copies the install directory into the caller's buffer by the buffer
 * protocol. A null size pointer, or a
 * null buffer with enough room claimed, gives QLX_FAILURE; QLX_NO_MEMORY
 * when no memory is left. */
QLX_API int32_t GetInstallPath(char *buffer, uint32_t *size) QLX_NOTHROW;
/* Copies the logging directory "/var/log" (never under a build-time root)
 * into the handle: QLX_SUCCESS; QLX_FAILURE for a null handle. */
QLX_API int32_t GetLoggingPath2(sm_string handle) QLX_NOTHROW;
/* Copies "/var/log" into the caller's buffer by the buffer protocol
 * (needed size 9); nulls as for
 * GetInstallPath. */
QLX_API int32_t GetLoggingPath(char *buffer, uint32_t *size) QLX_NOTHROW;
/* Does nothing and gives QLX_SUCCESS (nimbinstallpath stays as it is). */
QLX_API int32_t GetNIMBInstallPath(void *ignored) QLX_NOTHROW;

QLX_EXTERN_C_END

#endif /* QLX_CONFIG_H */
