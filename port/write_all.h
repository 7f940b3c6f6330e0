// The log's own writes of its lines: as few write(2)/writev(2) calls as the
// kernel allows for the pieces, each retried after an interruption, never
// without progress. Thread cancellation is held off around each call (the
// callers hold the log mutex across it, and a cancellation acted on there
// would unwind through no-throw code).
#ifndef QLX_PORT_WRITE_ALL_H
#define QLX_PORT_WRITE_ALL_H

#include <sys/uio.h>

#include <cstddef>

namespace qlx::port {

// The bytes written: all of them, or fewer after a failed write (a full
// disk). `piece` is changed: it describes what was left to write.
size_t WriteAll(int fd, struct iovec *piece, int count) noexcept;

}  // namespace qlx::port

#endif  // QLX_PORT_WRITE_ALL_H
