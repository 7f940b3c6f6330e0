// Advisory whole-file locks between processes (flock(2) semantics: held by
// the open file description, released when its last descriptor closes).
// Interrupted calls are made again.
#ifndef QLX_PORT_FILE_LOCK_H
#define QLX_PORT_FILE_LOCK_H

namespace qlx::port {

enum class LockKind { kShared, kExclusive };

// Takes the lock only if no other holder conflicts; false when one does
// (*busy is set then) or the file system refuses it (*busy is cleared).
bool TryLockFile(int fd, LockKind kind, bool *busy) noexcept;
// Waits at most `millis` milliseconds for the lock; false when it was not
// got by then (*busy set) or the file system refuses it (*busy cleared).
// For locks that a process outside the library's control may hold: such a
// holder can delay the caller this long, never more.
bool LockFileWithin(int fd, LockKind kind, int millis, bool *busy) noexcept;

}  // namespace qlx::port

#endif  // QLX_PORT_FILE_LOCK_H
