// The locked part of the log channel: writing the lines with their
// rotation, and opening the log file.
#ifndef QLX_LOG_LOG_WRITER_H
#define QLX_LOG_LOG_WRITER_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "log/log_line.h"
#include "log/log_lock.h"

namespace qlx::log {

// The log is rotated once its position has grown beyond this (100 MiB).
inline constexpr long long kRotateAbove = 104857600;
// Backups kept by a rotation: DebugPrint always keeps 8; DebugPrint2 keeps
// 2 on ESXi, where the service's scratch space is small.
inline constexpr uint32_t kBackups = 8;
inline constexpr uint32_t kEsxBackups = 2;

// The constant tag of a module type; "UNKNOWN" above 12.
const char *ModuleTag(uint32_t module_type);

// Serialises the backup shifts of `path`: the threads of this process by a
// mutex handed over in turn, and other processes by an exclusive flock on "<path>.lock", a lock
// file beside it that the library creates with mode 0600, so that only the
// service's own user can open it and hold the lock (a lock on the directory
// or on the log itself could be held by any user who can read them). The
// log's rotation and its switch-on hold it too, so that a shift never races
// them. Lock order: the log mutex first.
// Another process of that user may still hold the lock file: it is waited
// for kLockWaitMillis at most (and so is this process's own turn), after
// which held() is false and the caller
// gives its step up for this time (a rotation is tried again after another
// MiB, a switch-on appends instead of emptying, a PushLog moves nothing and
// reports -1). Without a lock file (the directory cannot be written) only
// this process is serialised, and held() is true.
// The analysis counts this process's shifts (g_log.shift_mutex) as held
// only where held() gave true: it is tested once, before the shift.
class QLX_SCOPED_CAPABILITY ShiftLock {
public:
    explicit ShiftLock(const char *path) QLX_EXCLUDES(g_log.shift_mutex);
    ~ShiftLock() QLX_RELEASE();
    ShiftLock(const ShiftLock &) = delete;
    ShiftLock &operator=(const ShiftLock &) = delete;

    bool held() const QLX_TRY_ACQUIRE(true) { return held_; }

private:
    // Inside the log while it is held: a rotation or a switch-on, which
    // hold the log mutex, wait for it, so a signal handler's print on this
    // thread must not wait for them (it is dropped).
    InLog inside_;
    int lock_fd_ = -1;
    bool own_turn_ = false;  // this process's shifts are held
    bool held_ = true;
};

// The longest wait for a file lock that a process outside the library's
// control may hold (another process's ShiftLock, another user's flock on
// the log file).
inline constexpr int kLockWaitMillis = 50;

// PushLog2's shift of `name` into `count` backups (the same results).
// With `discard`, the oldest backup is not removed but renamed to that
// name, for the caller to remove later (a rename that replaces nothing is
// cheap; removing a big file is not). A ShiftLock on the name is held.
int32_t ShiftBackups(const std::string &name, uint32_t count, const char *discard = nullptr)
    QLX_REQUIRES(g_log.shift_mutex);

// Where the rotation puts the oldest backup of `log_path` until the prints
// after it have removed it (backup_discard.h): "<log path>.discard". One
// left behind by a process that ended in between is replaced by the next
// rotation and removed by the next DebugInit.
std::string DiscardName(const std::string &log_path);

// How a log file is opened; see OpenLogFile.
enum class OpenMode { kSwitchOn, kAfterRotation };

// Opens DebugPath (null when it cannot be opened) for a log that other
// processes may share:
// - the descriptor is in append mode, so that every line lands whole at the
//   end of the file, whoever else appends to it;
// - it holds a shared flock for as long as it is open, which tells other
//   processes that the file is in use;
// - kSwitchOn empties the file, as the mode "w" would, but only when no
//   other process holds it open; kAfterRotation never empties it (the file
//   is new, or another process's rotation made it and already writes there).
// REQUIRES: a ShiftLock on DebugPath is held, so that no other process
// rotates the file meanwhile.
FILE *OpenLogFile(OpenMode mode) QLX_REQUIRES(kLogMutex);

// Opens the default log file of the fatal print for one line. It is emptied
// first, as the mode "w" would, unless another process has it open as its
// log (one whose DebugPath is the default path): that process's lines are
// kept and the fatal line follows them. Null when it cannot be opened.
FILE *OpenFatalFile(const char *path);

// Makes sure the line just written has reached the kernel. After a failed
// write it drops what the stream still holds (so that no fragment is joined
// to a later line), clears the error, so that writing resumes once there is
// room, and gives false. REQUIRES: the stream's lock is held (flockfile).
bool FlushLine(FILE *file);

// Writes the fatal print's line (`size` bytes with its newline, no time
// field) with one write(2) on the stream's descriptor, as a batch writes its
// lines: bytes a caller left in the stream go first, a newline goes before
// the line when another process's fragment (or a line cut short here) ends
// the file, and a line that a full disk cut short is cut off the file again
// while the file still ends with it. There is no rotation test.
void WriteFatalLine(FILE *file, const char *line, size_t size) QLX_REQUIRES(kLogMutex);

// The same for a stream that the log's own view does not follow: the fatal
// print's default file, or the log's stream while the log mutex is not held.
void WriteLineAlone(FILE *file, const char *line, size_t size);

}  // namespace qlx::log

#endif  // QLX_LOG_LOG_WRITER_H
