/*
 * Configuration lookups (registration file, private INI values, load list,
 * install and logging directories) and the worker-thread start.
 *
 * Buffer protocol: *size is the buffer's room; when it is smaller than the
 * text's length plus one, *size receives that needed size, the buffer is
 * untouched and the result is 16; otherwise text and zero byte are copied,
 * *size becomes the needed size and the result is 0.
 */
#ifndef QLX_CONFIG_H
#define QLX_CONFIG_H

#include "qlx_types.h"

QLX_EXTERN_C_BEGIN

extern QLX_API qlx_string_object installpath;
extern QLX_API qlx_string_object nimbinstallpath;

QLX_API int32_t GetInstallPath2(sm_string handle);
QLX_API int32_t GetInstallPath(char *buffer, uint32_t *size);
QLX_API int32_t GetLoggingPath2(sm_string handle);
QLX_API int32_t GetLoggingPath(char *buffer, uint32_t *size);
QLX_API int32_t GetIniFilePath(sm_string handle);
QLX_API int32_t SSGetPrivateIniValue2(const char *section, const char *key, char *value,
                                      uint32_t *size);
QLX_API int32_t SSGetPrivateIniValue(const char *section, const char *key, char *value,
                                     uint32_t *size);
QLX_API int32_t SSSetPrivateIniValue2(const char *section, const char *key, const char *value);
QLX_API int32_t SSSetPrivateIniValue(const char *section, const char *key, const char *value);
QLX_API int32_t GetVILLoadList(char ***list, uint32_t *count);
QLX_API int32_t GetNIMBInstallPath(void *ignored);

/* Starts a detached thread with the configured "ThreadStackSize" (KiB);
 * 1 when the thread was created, else 0. */
QLX_API int32_t SSThreadStart(void *(*routine)(void *), void *argument);

QLX_EXTERN_C_END

#endif /* QLX_CONFIG_H */
