// Advisory whole-file locks between processes (flock(2) semantics: held by
// the open file description, released when its last descriptor closes).
// Interrupted calls are made again.
#ifndef QLX_PORT_FILE_LOCK_H
#define QLX_PORT_FILE_LOCK_H

namespace qlx::port {

enum class LockKind { kShared, kExclusive };

// Waits until the lock is held; false when the file system refuses it.
bool LockFile(int fd, LockKind kind) noexcept;
// Takes the lock only if no other holder conflicts; false when one does
// (*busy is set then) or the file system refuses it (*busy is cleared).
bool TryLockFile(int fd, LockKind kind, bool *busy) noexcept;

}  // namespace qlx::port

#endif  // QLX_PORT_FILE_LOCK_H
