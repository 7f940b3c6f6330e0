// The log's own writes of its lines: one write(2)/writev(2) of all the
// pieces, tried again only when a signal interrupted it before it wrote
// anything. A write that the kernel cut short (a full disk) is not finished
// by a second one: room may come back in between, and so may another
// process's line, which would then split the cut line in two; the caller
// cuts the fragment back out instead. Thread cancellation is held off
// around the call (the callers hold the log mutex across it, and a
// cancellation acted on there would unwind through no-throw code).
#ifndef QLX_PORT_WRITE_ALL_H
#define QLX_PORT_WRITE_ALL_H

#include <sys/uio.h>

#include <cstddef>

namespace qlx::port {

// The bytes written: all of them, or fewer when the write was cut short or
// failed.
size_t WriteInOneGo(int fd, const struct iovec *piece, int count) noexcept;

}  // namespace qlx::port

#endif  // QLX_PORT_WRITE_ALL_H
