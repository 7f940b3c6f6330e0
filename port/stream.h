// What the log needs of a C stream beyond standard C and POSIX: whether
// bytes wait in its buffer, and dropping them after a failed write, so that
// a fragment of a line is never joined to a later one. glibc and musl have
// both (stdio_ext.h); elsewhere every stream counts as holding bytes, and
// nothing can be dropped (a later flush may then write the fragment).
#ifndef QLX_PORT_STREAM_H
#define QLX_PORT_STREAM_H

#include <cstdio>

#if defined(__GLIBC__) || defined(__linux__)
#include <stdio_ext.h>
#define QLX_PORT_STDIO_EXT 1
#endif

namespace qlx::port {

// REQUIRES: the stream's lock is held (flockfile).
inline bool StreamHoldsBytes(FILE *file) noexcept {
#if defined(QLX_PORT_STDIO_EXT) && !defined(QLX_PORTABLE_SEAM)
    return __fpending(file) != 0;
#else
    (void)file;
    return true;
#endif
}

// REQUIRES: the stream's lock is held (flockfile).
inline void DropBufferedBytes(FILE *file) noexcept {
#if defined(QLX_PORT_STDIO_EXT) && !defined(QLX_PORTABLE_SEAM)
    __fpurge(file);
#else
    (void)file;
#endif
}

}  // namespace qlx::port

#endif  // QLX_PORT_STREAM_H
