#include "log/log_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

#include "log/log_lock.h"
#include "log/log_state.h"
#include "qlx_log.h"
#include "qlx_string.h"
#include "varnex.h"
#include "util/guard.h"

// How a line reaches the file cheaply. Every stream the log opens is
// line-buffered and has its file offset cached by glibc (OpenLogFile):
// - the line (prefix, message, newline) is formatted on the stack and handed
//   to the stream in one piece, which passes it to the kernel in one
//   write(2) at its newline; a line too long for the stack buffer is
//   formatted straight into the stream instead, so there is no length limit;
// - ftello, the rotation test of every line, then computes the position
//   from the cached offset without a system call, and stays exact also when
//   callers write or seek through DebugFile themselves;
// - fflush would make glibc forget the cached offset (every later ftello
//   would lseek), so it runs only when bytes are left in the buffer, and a
//   seek caches the offset again.
// Several processes may write one log file (any two that start their logs in
// the default directory do):
// - each holds a shared flock on the file while it has it open, and only a
//   process that finds no other holder empties the file when it switches
//   its log on;
// - the descriptor is in append mode, and every line reaches the kernel in
//   one write(2) (a line too long for the stack buffer is formatted into a
//   block of its own for that), so lines land whole at the end of the file
//   whoever else appends; the offset that ftello computes then counts this
//   process's own bytes only, and the periodic seek below brings it up to
//   the end of the file again;
// - a rotation holds an exclusive flock on the log's directory (ShiftLock),
//   and moves the file only when DebugPath still names the file this
//   process writes; when another process (or a PushLog) has moved it
//   already, this process only follows to the new file, so that no
//   generation is shifted twice.

namespace qlx::log {
namespace {

constexpr const char *kTags[QLX_MODULE_COUNT] = {
    "QUEUE",  "MOR",     "TEK", "BRANOX", "KELTUR", "PASMIN", "ZORT",
    "FENBUR", "FENEBUR", "QIM", "NAV",    "TOLMEX", "VARPEN",
};
constexpr const char kUnknownTag[] = "UNKNOWN";

// Caches the offset again: one lseek.
void CacheOffset(FILE *file) {
    fseeko(file, 0, SEEK_CUR);
}

// A caller's own fflush on DebugFile also drops the cached offset; a seek
// every kSyncEvery lines restores it. Guarded by the log mutex.
constexpr unsigned kSyncEvery = 1024;
unsigned g_lines_since_sync QLX_GUARDED_BY(kLogMutex) = 0;

// True every kSyncEvery lines, when the offset is cached again.
bool SyncPosition(FILE *file) QLX_REQUIRES(kLogMutex) {
    if (++g_lines_since_sync < kSyncEvery) return false;
    g_lines_since_sync = 0;
    CacheOffset(file);
    return true;
}

// "[MM-DD hh:mm:ss:000] " of the current second. Lines come many to the
// second, and the broken-down time changes only with it, so it is formatted
// once per second. Guarded by the log mutex.
struct Clock {
    time_t second = 0;
    bool valid = false;
    char text[32] = {};
    size_t length = 0;
};
Clock g_clock QLX_GUARDED_BY(kLogMutex);

size_t PutTime(char *out) QLX_REQUIRES(kLogMutex) {
    time_t now = time(nullptr);
    if (!g_clock.valid || now != g_clock.second) {
        // localtime_r does not look at TZ or the zone file again: follow a
        // zone changed while the process runs, once a second.
        tzset();
        struct tm local;
        if (localtime_r(&now, &local) == nullptr) std::memset(&local, 0, sizeof local);
        int n = std::snprintf(g_clock.text, sizeof g_clock.text, "[%02d-%02d %02d:%02d:%02d:%03d] ",
                              local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, 0);
        g_clock.length = n > 0 ? static_cast<size_t>(n) : 0;
        g_clock.second = now;
        g_clock.valid = true;
    }
    std::memcpy(out, g_clock.text, g_clock.length);
    return g_clock.length;
}

// "(T:%08lX)": the whole thread identifier, at least 8 upper-case hex
// digits, so that no two live threads print the same field. The field of
// the last writer is kept, as a thread mostly writes several lines in a
// row. Guarded by the log mutex.
struct ThreadField {
    pthread_t id{};
    bool valid = false;
    char text[24] = {};
    size_t length = 0;
};
ThreadField g_thread QLX_GUARDED_BY(kLogMutex);

size_t PutThread(char *out) QLX_REQUIRES(kLogMutex) {
    pthread_t self = pthread_self();
    if (!g_thread.valid || !pthread_equal(g_thread.id, self)) {
        static const char kHex[] = "0123456789ABCDEF";
        uint64_t id = static_cast<uint64_t>(self);
        char digits[16];
        size_t n = 0;
        do {
            digits[n++] = kHex[id & 0xF];
            id >>= 4;
        } while (id != 0);
        while (n < 8) digits[n++] = '0';
        char *p = g_thread.text;
        *p++ = '(';
        *p++ = 'T';
        *p++ = ':';
        while (n > 0) *p++ = digits[--n];
        *p++ = ')';
        g_thread.length = static_cast<size_t>(p - g_thread.text);
        g_thread.id = self;
        g_thread.valid = true;
    }
    std::memcpy(out, g_thread.text, g_thread.length);
    return g_thread.length;
}

// After a rotation that could not move the file (its backup names would be
// cut, a rename failed), the next attempt waits until the log has grown by
// this much more, so that a line does not pay for a failed shift each time.
// Guarded by the log mutex.
constexpr long long kRetryStep = 1 << 20;
long long g_retry_above QLX_GUARDED_BY(kLogMutex) = 0;

// A line that failed part-way left a fragment without its newline in the
// file: the next line starts with a newline of its own. Guarded by the log
// mutex.
bool g_fresh_line QLX_GUARDED_BY(kLogMutex) = false;

// True when `path` names the file open on `fd`.
bool Names(const char *path, int fd) {
    struct stat mine, there;
    return fstat(fd, &mine) == 0 && stat(path, &there) == 0 && mine.st_dev == there.st_dev &&
           mine.st_ino == there.st_ino;
}

// The path the open stream was opened under; empty when it could not be
// kept. Guarded by the log mutex.
std::string g_open_path QLX_GUARDED_BY(kLogMutex);

// True when the file open on `fd` is no longer at `path` (another process
// rotated it, a PushLog or an operator moved or removed it), while `path`
// is still the path it was opened under.
bool MovedAway(const std::string &path, int fd) QLX_REQUIRES(kLogMutex) {
    if (g_open_path.empty() || path != g_open_path) return false;
    struct stat mine, there;
    if (fstat(fd, &mine) != 0) return false;
    if (stat(path.c_str(), &there) != 0) return errno == ENOENT;
    return mine.st_dev != there.st_dev || mine.st_ino != there.st_ino;
}

// A file moved away is followed to a new one at the path, without a shift:
// lines go into a moved file (a backup now) for kSyncEvery lines at most,
// whatever the sizes, so that they are never in the file that a later
// rotation removes as the oldest backup.
FILE *FollowIfMoved(FILE *file) QLX_REQUIRES(kLogMutex) {
    if (!MovedAway(DebugPath, fileno(file))) return file;
    ShiftLock lock(DebugPath.c_str());
    if (!MovedAway(DebugPath, fileno(file))) return file;
    std::fclose(file);
    file = OpenLogFile(OpenMode::kAfterRotation);
    StoreFile(file);
    return file;
}

FILE *Rotate(FILE *file, Backups backups, long long position) QLX_REQUIRES(kLogMutex) {
    // DebugFile keeps its value until the new stream replaces it: prints
    // racing the rotation still see the log on and wait for the lock rather
    // than drop their lines. Nothing uses the stream without the lock.
    ShiftLock lock(DebugPath.c_str());
    if (Names(DebugPath.c_str(), fileno(file))) {
        uint32_t count = (backups == Backups::kHostRule && IsiEsx() == 1) ? kEsxBackups : kBackups;
        ShiftBackups(DebugPath, count);  // a failed shift of older backups is not reported
        if (Names(DebugPath.c_str(), fileno(file))) {
            // The file did not move: write on rather than empty it.
            g_retry_above = position + kRetryStep;
            return file;
        }
    }
    // Moved, by this rotation or by another process's (or a PushLog).
    std::fclose(file);
    file = OpenLogFile(OpenMode::kAfterRotation);
    StoreFile(file);
    return file;
}

// Writes the whole block with as few write(2) calls as the kernel allows;
// false when a write failed (a full disk). Never retries without progress.
bool WriteAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A line longer than the stack buffer: formatted into a block of its own
// and written in one write(2) past the stream, so that it lands whole also
// when other processes append to the file. False when it failed; without
// memory for the block it goes through the stream in pieces.
bool EmitLong(FILE *file, const char *head, size_t head_len, int body_len, bool add_newline,
              const char *format, va_list args) {
    const size_t total = head_len + static_cast<size_t>(body_len) + (add_newline ? 1 : 0);
    char *block =
        total < UINT32_MAX ? static_cast<char *>(SMAllocMem(static_cast<uint32_t>(total + 1))) : nullptr;
    if (block == nullptr) {
        fwrite_unlocked(head, 1, head_len, file);
        std::vfprintf(file, format, args);
        if (add_newline) putc_unlocked('\n', file);
        return FlushLine(file);
    }
    std::memcpy(block, head, head_len);
    std::vsnprintf(block + head_len, static_cast<size_t>(body_len) + 1, format, args);
    if (add_newline) block[total - 1] = '\n';
    bool ok = FlushLine(file);  // a caller's own bytes go first
    ok = WriteAll(fileno(file), block, total) && ok;
    SMFreeMem(block);
    CacheOffset(file);  // the stream did not see these bytes
    return ok;
}

// Lines up to this size are formatted on the stack and reach the stream in
// one fwrite; longer ones are formatted into a block of their own
// (EmitLong), or straight into the stream when there is no memory for one.
constexpr size_t kLineRoom = 2048;

void Emit(FILE *file, long long position, const char *tag, const char *format, va_list args)
    QLX_REQUIRES(kLogMutex) {
    char line[kLineRoom];
    size_t len = 0;
    if (g_fresh_line) line[len++] = '\n';
    len += PutThread(line + len);
    len += PutTime(line + len);
    if (tag != nullptr) {
        size_t tag_len = std::strlen(tag);
        // The line is a run of bytes, not a C string: no terminator is wanted.
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
        std::memcpy(line + len, tag, tag_len);
        len += tag_len;
        line[len++] = ':';
        line[len++] = ' ';
    }
    const bool add_newline = std::strchr(format, '\n') == nullptr;
    // A line-buffered stream looks for a newline byte by byte in every piece
    // handed to it; one piece that ends with the newline is found at once.
    const size_t room = sizeof line - len - 1;  // one byte kept for "\n"
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(line + len, room, format, copy);
    va_end(copy);
    flockfile(file);
    bool ok;
    if (n >= 0 && static_cast<size_t>(n) < room) {
        len += static_cast<size_t>(n);
        if (add_newline) line[len++] = '\n';
        fwrite_unlocked(line, 1, len, file);
        ok = FlushLine(file);
    } else if (n >= 0) {
        ok = EmitLong(file, line, len, n, add_newline, format, args);
    } else {
        fwrite_unlocked(line, 1, len, file);
        std::vfprintf(file, format, args);
        if (add_newline) putc_unlocked('\n', file);
        ok = FlushLine(file);
    }
    // After a failed write, whatever of the line reached the file is a
    // fragment without its newline (FlushLine dropped the rest).
    if (ok) {
        g_fresh_line = false;
    } else if (ftello(file) != position) {
        g_fresh_line = true;
    }
    funlockfile(file);
}

}  // namespace

const char *ModuleTag(uint32_t module_type) {
    return module_type < QLX_MODULE_COUNT ? kTags[module_type] : kUnknownTag;
}

namespace {

// Opens `path` in append mode, close-on-exec; with `empty_when_alone`, the
// file is emptied when no other process holds a flock on it (a file system
// without flock behaves as for one process). The exclusive lock that tells
// so is kept until the caller takes another lock or closes the file.
int OpenAppending(const char *path, bool empty_when_alone) {
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0 || !empty_when_alone) return fd;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) {
        if (ftruncate(fd, 0) != 0) {
            // The file keeps its lines; the new ones follow them.
        }
    }
    return fd;
}

FILE *StreamOf(int fd) {
    FILE *file = fdopen(fd, "w");  // never truncates; keeps the append mode
    if (file == nullptr) {
        close(fd);
        return nullptr;
    }
    setvbuf(file, nullptr, _IOLBF, 0);
    fseeko(file, 0, SEEK_END);
    return file;
}

}  // namespace

FILE *OpenLogFile(OpenMode mode) {
    int fd = OpenAppending(DebugPath.c_str(), mode == OpenMode::kSwitchOn);
    if (fd < 0) return nullptr;
    while (flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    FILE *file = StreamOf(fd);
    if (file == nullptr) return nullptr;
    g_retry_above = 0;
    g_fresh_line = false;
    if (!util::NoThrow(false, [&]() QLX_REQUIRES(kLogMutex) {
            g_open_path = DebugPath;
            return true;
        }))
        g_open_path.clear();  // the file is then not followed when moved
    return file;
}

FILE *OpenFatalFile(const char *path) {
    int fd = OpenAppending(path, true);
    return fd < 0 ? nullptr : StreamOf(fd);
}

bool FlushLine(FILE *file) {
    if (__fpending(file) != 0) {
        fflush_unlocked(file);
        CacheOffset(file);
    }
    if (!ferror_unlocked(file)) return true;
    // A write failed (a full disk): drop what the stream still holds of the
    // line, so that it is never joined to a later one, and take the
    // position from the kernel again.
    __fpurge(file);
    clearerr_unlocked(file);
    CacheOffset(file);
    return false;
}

void WriteLine(Backups backups, const char *tag, const char *format, va_list args) {
    LogLock lock;
    if (!lock.held()) return;  // before DebugInit, after DebugExit, or refused
    FILE *file = LoadFile();
    if (file != nullptr) {
        if (SyncPosition(file)) file = FollowIfMoved(file);
    }
    if (file != nullptr) {
        long long position = ftello(file);
        if (position > kRotateAbove && position > g_retry_above) {
            file = Rotate(file, backups, position);
            if (file != nullptr) position = ftello(file);  // no system call: the offset is cached
        }
        if (file != nullptr) Emit(file, position, tag, format, args);
    }
}

}  // namespace qlx::log
