#include "log/log_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "log/group_commit.h"
#include "log/log_depth.h"
#include "log/log_line.h"
#include "log/log_lock.h"
#include "log/log_path.h"
#include "log/log_state.h"
#include "port/file_lock.h"
#include "port/stream.h"
#include "port/write_all.h"
#include "qlx_log.h"
#include "qlx_string.h"
#include "util/guard.h"
#include "varnex.h"

// How lines reach the file cheaply:
// - each printing thread formats its whole line (log_line.h) before it
//   takes any lock; under the log mutex a writer stamps the time into each
//   line and writes the lines of all threads that print at that moment with
//   one write(2) on the stream's descriptor (group_commit.h), so that lines
//   of different threads never interleave and the file's order is the
//   order of the times;
// - DebugFile stays exact for callers that write, seek or flush through it
//   (holding the log mutex, as they must): bytes a caller left in the
//   stream's buffer are flushed before a write(2) of the log's own, so they
//   keep their place; and after that write(2) the stream is sought to the
//   end of the file (one lseek), so that ftello stays right for the caller;
// - the stream's position is the position of the rotation test: after the
//   log's own lines it is the end of the file, all processes' lines
//   included, and a caller's seek through the stream sets it too.
// Several processes may write one log file (any two that start their logs in
// the default directory do):
// - each holds a shared flock on the file while it has it open, and only a
//   process that finds no other holder empties the file when it switches
//   its log on;
// - the descriptor is in append mode, and the bytes of one write(2) land
//   together at the end of the file whoever else appends (a line too long
//   for the stack is formatted into a block of its own for that), so lines
//   land whole;
// - a rotation holds an exclusive flock on the log's directory (ShiftLock),
//   and moves the file only when DebugPath still names the file this
//   process writes; when another process (or a PushLog) has moved it
//   already, this process only follows to the new file, so that no
//   generation is shifted twice.

// Forces a function of the write path into its caller (see WriteLines).
#if defined(__GNUC__)
#define QLX_ALWAYS_INLINE __attribute__((always_inline))
#else
#define QLX_ALWAYS_INLINE
#endif

namespace qlx::log {
namespace {

constexpr const char *kTags[QLX_MODULE_COUNT] = {
    "QUEUE",  "MOR",     "TEK", "BRANOX", "KELTUR", "PASMIN", "ZORT",
    "FENBUR", "FENEBUR", "QIM", "NAV",    "TOLMEX", "VARPEN",
};
constexpr const char kUnknownTag[] = "UNKNOWN";

// Every kSyncEvery lines the log tests whether its file was moved away.
// Guarded by the log mutex.
constexpr unsigned kSyncEvery = 1024;
unsigned g_lines_since_sync QLX_GUARDED_BY(kLogMutex) = 0;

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
    const std::string &path = LogPath();
    if (!MovedAway(path, fileno(file))) return file;
    NoCancel no_cancel;
    ShiftLock lock(path.c_str());
    if (!MovedAway(path, fileno(file))) return file;
    std::fclose(file);
    file = OpenLogFile(OpenMode::kAfterRotation);
    StoreFile(file);
    return file;
}

FILE *Rotate(FILE *file, Backups backups, long long position) QLX_REQUIRES(kLogMutex) {
    // DebugFile keeps its value until the new stream replaces it: prints
    // racing the rotation still see the log on and wait for the lock rather
    // than drop their lines. Nothing uses the stream without the lock.
    NoCancel no_cancel;
    const std::string &path = LogPath();
    ShiftLock lock(path.c_str());
    if (Names(path.c_str(), fileno(file))) {
        uint32_t count = (backups == Backups::kHostRule && IsiEsx() == 1) ? kEsxBackups : kBackups;
        ShiftBackups(path, count);  // a failed shift of older backups is not reported
        if (Names(path.c_str(), fileno(file))) {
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

// The position of the rotation test, once a caller's buffered bytes have
// reached the file (they go before the log's own): the stream's position,
// which ftello gives from the stream's cache while it holds one. REQUIRES:
// the stream's lock is held.
long long PrepareStream(FILE *file) {
    if (port::StreamHoldsBytes(file)) FlushLine(file);
    return ftello(file);
}

// After the log's own write(2) on the stream's descriptor: the stream is
// told that its file offset moved (a seek to the end, which the
// append-mode descriptor's writes reached), so that ftello stays exact for
// a caller, and the end of the file, where every process's lines land, is
// the position of the next rotation test. One lseek.
long long SeekToEnd(FILE *file) {
    if (fseeko(file, 0, SEEK_END) != 0) return -1;
    return ftello(file);
}

// The lines of one batch on their way into one file: copied into one block
// (where the time is stamped into them) and written with one write(2) (a
// line alone is stamped and written where it is), with
// the position of the rotation test kept line by line. The stream's lock is
// held while it is bound to a file. Only the writer of the moment, which
// holds the log mutex, has one.
class BatchOut {
public:
    BatchOut(FILE *file, const char *stamp) QLX_REQUIRES(kLogMutex) : stamp_(stamp) { Bind(file); }
    ~BatchOut() QLX_REQUIRES(kLogMutex) { Unbind(); }
    BatchOut(const BatchOut &) = delete;
    BatchOut &operator=(const BatchOut &) = delete;

    // Where the next line would begin.
    long long position() const { return position_ + static_cast<long long>(used_); }

    void Bind(FILE *file) {
        file_ = file;
        flockfile(file_);
        ReadPosition();
    }
    // Writes what was gathered and lets the stream go.
    void Unbind() QLX_REQUIRES(kLogMutex) {
        if (file_ == nullptr) return;
        Write();
        funlockfile(file_);
        file_ = nullptr;
    }

    // `last`: no line follows it in this batch.
    QLX_ALWAYS_INLINE void Add(LogLine &line, bool last) QLX_REQUIRES(kLogMutex) {
        if (used_ + line.size() + 1 > sizeof g_block || pieces_ + 2 > kMaxPieces) Write();
        // A line that failed part-way left a fragment without its newline:
        // the next line starts with a newline of its own.
        if (g_fresh_line && !repair_queued_) {
            g_block[used_++] = '\n';
            ends_[pieces_++] = used_;
            repair_queued_ = true;
        }
        if (line.size() + 1 > sizeof g_block || (last && used_ == 0)) {
            // A long line keeps its own block, written after the others;
            // a line written alone (the common case) is not copied either.
            line.Stamp(stamp_);
            long_line_ = &line;
            ends_[pieces_++] = used_ + line.size();
            Write();
            return;
        }
        char *at = g_block + used_;
        std::memcpy(at, line.data(), line.size());
        std::memcpy(at + line.time_at(), stamp_, kTimeWidth);
        used_ += line.size();
        ends_[pieces_++] = used_;
    }

    // A line whose message goes straight into the stream.
    void AddInStream(LogLine &line) QLX_REQUIRES(kLogMutex) {
        Write();
        NoCancel no_cancel;
        line.Stamp(stamp_);
        if (g_fresh_line) putc_unlocked('\n', file_);
        std::fwrite(line.data(), 1, line.size(), file_);
        line.WriteMessageInStream(file_);
        const long long before = position_;
        const bool ok = FlushLine(file_);
        ReadPosition();
        if (ok) {
            g_fresh_line = false;
        } else if (position_ != before) {
            g_fresh_line = true;
        }
    }

private:
    static constexpr int kMaxPieces = 256;

    // Takes the position from the stream (after a caller's bytes or a
    // message written through it).
    void ReadPosition() { position_ = PrepareStream(file_); }

    // Writes the gathered lines with one write(2). After a failed write
    // the lines not begun are dropped, and a line cut short leaves the
    // next line to start with a newline.
    QLX_ALWAYS_INLINE void Write() QLX_REQUIRES(kLogMutex) {
        if (pieces_ == 0) return;
        struct iovec parts[2];
        int count = 0;
        if (used_ > 0) parts[count++] = {g_block, used_};
        if (long_line_ != nullptr)
            parts[count++] = {const_cast<char *>(long_line_->data()), long_line_->size()};
        const size_t total = ends_[pieces_ - 1];
        const size_t written = port::WriteAll(fileno(file_), parts, count);
        const long long end = SeekToEnd(file_);
        position_ = end >= 0 ? end : position_ + static_cast<long long>(written);
        if (written == total) {
            g_fresh_line = false;
        } else {
            // The line the failure fell into: a cut inside it leaves a
            // fragment; at its start, the lines before it are whole.
            for (int i = 0; i < pieces_; ++i) {
                const size_t begin = i == 0 ? 0 : ends_[i - 1];
                if (written < ends_[i]) {
                    if (written > begin) {
                        g_fresh_line = true;
                    } else if (i > 0) {
                        g_fresh_line = false;
                    }
                    break;
                }
            }
        }
        used_ = 0;
        pieces_ = 0;
        long_line_ = nullptr;
        repair_queued_ = false;
    }

    // The block the lines are copied into. Guarded by the log mutex.
    static char g_block[16384] QLX_GUARDED_BY(kLogMutex);

    const char *stamp_;
    FILE *file_ = nullptr;
    long long position_ = 0;  // where the lines gathered so far begin
    size_t used_ = 0;
    size_t ends_[kMaxPieces];  // where each line (or newline repair) ends
    int pieces_ = 0;
    const LogLine *long_line_ = nullptr;
    bool repair_queued_ = false;
};
char BatchOut::g_block[16384];

// The group commit gives a batch only to a thread that holds the log mutex.
void WriterHolds() QLX_ASSERT_CAPABILITY(kLogMutex) {}

// Writes a batch of the group commit: the lines in order, each after the
// test for a moved file (every kSyncEvery lines) and the rotation test, as
// if each were written alone; the lines after them are written together.
// The lines are stamped with the current time as they are written. A line
// is dropped when the log is off. Inlined into WriteLine, as is the write
// itself, so that only WriteLine's frame is live across the write(2) (see
// group_commit.h).
QLX_ALWAYS_INLINE inline void WriteLines(PendingLine *first) QLX_REQUIRES(kLogMutex) {
    FILE *file = LoadFile();
    if (file == nullptr) return;  // switched off meanwhile
    char stamp[kTimeWidth];
    StampTime(stamp);
    BatchOut out(file, stamp);
    for (PendingLine *p = first; p != nullptr; p = p->next) {
        LogLine &line = *p->line;
        if (++g_lines_since_sync >= kSyncEvery) {
            g_lines_since_sync = 0;
            out.Unbind();
            file = FollowIfMoved(file);
            if (file == nullptr) return;
            out.Bind(file);
        }
        const long long position = out.position();
        if (position > kRotateAbove && position > g_retry_above) {
            out.Unbind();
            file = Rotate(file, line.backups(), position);
            if (file == nullptr) return;  // the log is off: the other lines are dropped
            out.Bind(file);
        }
        if (line.in_stream()) {
            out.AddInStream(line);
        } else {
            out.Add(line, p->next == nullptr);
        }
    }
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
    bool busy = false;
    if (port::TryLockFile(fd, port::LockKind::kExclusive, &busy) || !busy) {
        // On ext4 a truncation to nothing makes the file's next close
        // write all of its delayed blocks out (so that a rewritten file is
        // not lost in a crash). Left to the rotation's close, that is
        // 100 MiB written under the log mutex (some 80 ms of stalled
        // prints); a close right after the truncation, of a descriptor of
        // its own, does it while the file is empty. A file that is empty
        // already is not truncated at all.
        struct stat now;
        if (fstat(fd, &now) != 0 || now.st_size != 0) {
            if (ftruncate(fd, 0) == 0) {
                int other = open(path, O_WRONLY | O_CLOEXEC);  // writes nothing
                if (other >= 0) close(other);
            }
            // Otherwise the file keeps its lines; the new ones follow them.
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
    const std::string &path = LogPath();
    int fd = OpenAppending(path.c_str(), mode == OpenMode::kSwitchOn);
    if (fd < 0) return nullptr;
    port::LockFile(fd, port::LockKind::kShared);
    FILE *file = StreamOf(fd);
    if (file == nullptr) return nullptr;
    g_retry_above = 0;
    g_fresh_line = false;
    if (!util::NoThrow(false, [&]() QLX_REQUIRES(kLogMutex) {
            g_open_path = path;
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
    NoCancel no_cancel;
    if (port::StreamHoldsBytes(file)) std::fflush(file);
    if (!std::ferror(file)) return true;
    // A write failed (a full disk): drop what the stream still holds of the
    // line, so that it is never joined to a later one.
    port::DropBufferedBytes(file);
    std::clearerr(file);
    return false;
}

namespace {

QLX_ALWAYS_INLINE inline void WriteLineHere(Backups backups, const char *tag, const char *format,
                                            va_list args) {
    uint32_t lock = LoadMutex();
    if (lock == 0) return;  // before DebugInit or after DebugExit
    if (InsideLog()) return;  // a signal handler's print on a thread that holds the log
    LogLine line(backups, tag, format, args);
    InLog inside;  // ends after the role: the wakes are part of it
    CommitRole role(lock, line);
    for (PendingLine *batch = role.First(); batch != nullptr; batch = role.Next()) {
        WriterHolds();
        WriteLines(batch);
    }
}

}  // namespace

void WriteLine(Backups backups, const char *tag, const char *format, va_list args) {
    WriteLineHere(backups, tag, format, args);
}

}  // namespace qlx::log
