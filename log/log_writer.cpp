#include "log/log_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <limits>
#include <ctime>
#include <string>
#include <thread>

#include "log/backup_discard.h"
#include "log/group_commit.h"
#include "log/link_policy.h"
#include "log/log_depth.h"
#include "log/log_line.h"
#include "log/log_lock.h"
#include "log/log_path.h"
#include "log/log_state.h"
#include "port/clock.h"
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
// - a rotation holds this process's turn and an exclusive flock on the 0600
//   lock file "<path>.lock" beside the log (ShiftLock), each waited for
//   50 ms at most, and moves the file only when DebugPath still names the
//   file this process writes; when another process (or a PushLog) has
//   moved it already, this process only follows to the new file, so that no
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

// The log's own view of its stream's position, the position of the rotation
// test: where its last line ended, advanced by the bytes of each write
// without a system call. Asking the stream (ftello) would cost an lseek a
// line: after a flush the stream forgets its offset. The view is brought
// up to date with the stream, which asks the kernel, whenever a check is
// due: every kSyncEvery lines or kSyncMillis milliseconds of the coarse
// clock (one tick of it, a few milliseconds), whichever comes first, and
// whenever a caller left bytes in the stream. The check also tests whether
// the file was moved away. So the view counts every process's lines (the
// kernel's offset after an append is the end of the file) and follows a
// caller's seek through DebugFile, a few milliseconds late at most.
// The view and its check are g_log.position, lines_since_sync and
// synced_at_ms. The time is the wall clock the batch reads for its time field anyway
// (a clock set back makes a check due at once).
constexpr unsigned kSyncEvery = 1024;
constexpr int64_t kSyncMillis = 2;

// True when the check is due for the batch (and then counts it as made).
bool SyncDue(int64_t now_ms) QLX_REQUIRES(kLogMutex) {
    if (g_log.lines_since_sync < kSyncEvery && now_ms - g_log.synced_at_ms < kSyncMillis &&
        now_ms >= g_log.synced_at_ms)
        return false;
    g_log.lines_since_sync = 0;
    g_log.synced_at_ms = now_ms;
    return true;
}

// When this process last saw bytes of another process in its file (a check
// found the file longer than its lines: g_log.foreign_at_ms). For kForeignWindowMs after that,
// every batch looks at the file's last byte before it writes (another
// process killed in the middle of its write(2) leaves a fragment there);
// later, only the batch of the periodic check does (the first batch after
// the file was opened makes that check).
constexpr int64_t kForeignWindowMs = 1000;

// After a rotation that could not move the file (its backup names would be
// cut, a rename failed), the next attempt waits until the log has grown by
// this much more (g_log.retry_above), so that a line does not pay for a
// failed shift each time.
constexpr long long kRetryStep = 1 << 20;

// A line that failed part-way left a fragment without its newline in the
// file: the next line starts with a newline of its own (g_log.fresh_line).

// True when `path` names the file open on `fd`.
bool Names(const char *path, int fd) {
    struct stat mine, there;
    return fstat(fd, &mine) == 0 && stat(path, &there) == 0 && mine.st_dev == there.st_dev &&
           mine.st_ino == there.st_ino;
}

// True when the file open on `fd` is no longer at `path` (another process
// rotated it, a PushLog or an operator moved or removed it), while `path`
// is still the path it was opened under.
bool MovedAway(const std::string &path, int fd) QLX_REQUIRES(kLogMutex) {
    if (g_log.open_path.empty() || path != g_log.open_path) return false;
    struct stat mine, there;
    if (fstat(fd, &mine) != 0) return false;
    if (stat(path.c_str(), &there) != 0) return errno == ENOENT;
    return mine.st_dev != there.st_dev || mine.st_ino != there.st_ino;
}

// A file moved away is followed to a new one at the path, without a shift:
// lines go into a moved file (a backup now) for kSyncMillis or kSyncEvery
// lines at most, whatever the sizes, so that they are never in the file
// that a later rotation removes as the oldest backup.
FILE *FollowIfMoved(FILE *file) QLX_REQUIRES(kLogMutex) {
    const std::string &path = LogPath();
    if (!MovedAway(path, fileno(file))) return file;
    NoCancel no_cancel;
    ShiftLock lock(path.c_str());
    if (!lock.held() || !MovedAway(path, fileno(file))) return file;  // followed at a later check
    std::fclose(file);
    file = OpenLogFile(OpenMode::kAfterRotation);
    StoreFile(file);
    return file;
}

// `discard` receives the name of the oldest backup set aside, which the
// caller hands over to be removed bit by bit once it has given the log
// mutex up (backup_discard.h): the removal of a big file at once takes tens
// of milliseconds, for which every printer would wait.
FILE *Rotate(FILE *file, Backups backups, long long position, std::string &discard) QLX_REQUIRES(kLogMutex) {
    // DebugFile keeps its value until the new stream replaces it: prints
    // racing the rotation still see the log on and wait for the lock rather
    // than drop their lines. Nothing uses the stream without the lock.
    NoCancel no_cancel;
    const std::string &path = LogPath();
    ShiftLock lock(path.c_str());
    if (!lock.held()) {
        // Another process is shifting: try again after another MiB.
        g_log.retry_above = position + kRetryStep;
        return file;
    }
    const uint32_t count = (backups == Backups::kHostRule && IsiEsx() == 1) ? kEsxBackups : kBackups;
    const bool aside = util::NoThrow(false, [&] {
        discard = DiscardName(path);
        return true;
    });
    const char *discard_name = aside ? discard.c_str() : nullptr;
    if (Names(path.c_str(), fileno(file))) {
        ShiftBackups(path, count, discard_name);  // a failed shift of older backups is not reported
        if (Names(path.c_str(), fileno(file))) {
            // The file did not move: write on rather than empty it.
            g_log.retry_above = position + kRetryStep;
            return file;
        }
    } else if (path != g_log.open_path) {
        // DebugPath names another file than the one open (a DebugInit to
        // another directory since the log was switched on): the rotation
        // shifts the backups of DebugPath and starts it anew, as it would
        // have had the file been opened there. (A file that is no longer at
        // the path it was opened under was moved by another process's
        // rotation, a PushLog or an operator: that one is only followed.)
        ShiftBackups(path, count, discard_name);
    }
    // Moved, by this rotation or by another process's (or a PushLog).
    std::fclose(file);
    file = OpenLogFile(OpenMode::kAfterRotation);
    StoreFile(file);
    return file;
}

// The position of the rotation test, once a caller's buffered bytes have
// reached the file (they go before the log's own): the log's view, or the
// stream's own position (one lseek) when `sync` or a caller left bytes.
// REQUIRES: the stream's lock is held.
long long PrepareStream(FILE *file, bool sync) QLX_REQUIRES(kLogMutex) {
    if (port::StreamHoldsBytes(file)) {
        FlushLine(file);
        sync = true;
    }
    if (sync) {
        const long long at = ftello(file);
        if (at >= 0) g_log.position = at;
    }
    return g_log.position;
}

// True when the file of `size` bytes ends with the end of a line: a newline,
// or a zero byte (a hole left by a truncation, or blocks that a crash of
// the host left zero), which is no writer's fragment of a line. Also when
// the last byte cannot be read (a descriptor that may only write: nothing
// is mended then).
bool EndsALine(int fd, off_t size) {
    char last = '\n';
    return size <= 0 || pread(fd, &last, 1, size - 1) != 1 || last == '\n' || last == '\0';
}

// How long another process's unfinished last line must stay as it is
// before it counts as the fragment of a writer that died, and how long a
// batch looks at all. A line that another process is still writing
// changes the file's size as its write(2) goes on, page after page, and
// ends with its newline; only the fragment of a write that ended early
// stays. A writer that keeps its line unfinished for longer (stopped for
// kSettle in the middle of one write(2)) gets a newline put before the
// next line here, an empty line after its own.
constexpr auto kSettle = std::chrono::milliseconds(10);
constexpr auto kLookAtMost = std::chrono::milliseconds(50);
constexpr auto kLookEvery = std::chrono::microseconds(20);

// True when the file of `size` bytes ends in the middle of a line that
// stays unfinished for kSettle. Waits only when its last byte is not a
// newline: a line of another process being written (the batch's own write
// would wait for that write in the kernel anyway), or a fragment.
bool EndsInAFragment(int fd, off_t size) {
    if (EndsALine(fd, size)) return false;
    NoCancel no_cancel;  // pread and the sleep are cancellation points
    const auto start = std::chrono::steady_clock::now();
    auto unchanged_since = start;
    for (;;) {
        std::this_thread::sleep_for(kLookEvery);
        struct stat now;
        if (fstat(fd, &now) != 0 || EndsALine(fd, now.st_size)) return false;
        const auto at = std::chrono::steady_clock::now();
        if (now.st_size != size) {
            size = now.st_size;  // still being written
            unchanged_since = at;
        } else if (at - unchanged_since >= kSettle) {
            return true;
        }
        if (at - start >= kLookAtMost) return false;  // a writer that goes on and on
    }
}

// After a write that the kernel cut short (a full disk), the last
// `fragment` bytes it wrote are a line cut short: they are cut off the file
// again while they are still its end (the file ends where this write did:
// the kernel's offset after an append), so that no cut line reads as a
// whole one. Otherwise, or when the truncation fails, the fragment stays
// and the caller starts its next line with a newline (false). The look at
// the end and the truncation are two calls: a line that another process
// appends between them (room came back on the full disk in that very
// moment) is cut off with the fragment. That window is left: appenders of
// different processes share no lock, and only a lock taken by every
// append would close it.
bool CutBackFragment(int fd, size_t fragment) {
    const off_t end = lseek(fd, 0, SEEK_CUR);
    struct stat st;
    return end >= 0 && fstat(fd, &st) == 0 && st.st_size == end &&
           ftruncate(fd, end - static_cast<off_t>(fragment)) == 0;
}

// The lines of one batch on their way into one file: copied into one block
// (where the time is stamped into them) and written with one write(2) (a
// line alone is stamped and written where it is), with
// the position of the rotation test kept line by line. The stream's lock is
// held while it is bound to a file. Only the writer of the moment, which
// holds the log mutex, has one.
class BatchOut {
public:
    // `now_ms`: the wall clock of the batch; `checking`: the batch makes the
    // periodic check, takes the position from the stream and looks at the
    // file's last byte whoever wrote last.
    BatchOut(FILE *file, const char *stamp, int64_t now_ms, bool checking) QLX_REQUIRES(kLogMutex)
        : stamp_(stamp), now_ms_(now_ms), checking_(checking) {
        Bind(file, checking);
    }
    ~BatchOut() QLX_REQUIRES(kLogMutex) { Unbind(); }
    BatchOut(const BatchOut &) = delete;
    BatchOut &operator=(const BatchOut &) = delete;

    // Where the next line would begin.
    long long position() const { return position_ + static_cast<long long>(used_); }

    // `sync`: take the position from the stream (see g_log.position).
    void Bind(FILE *file, bool sync = false) QLX_REQUIRES(kLogMutex) {
        file_ = file;
        flockfile(file_);
        ReadPosition(sync);
        if (checking_ || now_ms_ - g_log.foreign_at_ms < kForeignWindowMs || now_ms_ < g_log.foreign_at_ms)
            MendAfterOthers();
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
        if (used_ + line.size() + 1 > sizeof g_log.block || pieces_ + 2 > kMaxPieces) Write();
        QueueRepair();
        if (line.size() + 1 > sizeof g_log.block || (last && used_ == 0)) {
            // A long line keeps its own block, written after the others;
            // a line written alone (the common case) is not copied either.
            line.Stamp(stamp_);
            WriteWithOwnBlock(line.data(), line.size());
            return;
        }
        char *at = g_log.block + used_;
        std::memcpy(at, line.data(), line.size());
        std::memcpy(at + line.time_at(), stamp_, kTimeWidth);
        used_ += line.size();
        ends_[pieces_++] = used_;
    }

    // A line without a block of its own (no memory for one): formatted
    // whole into the writer's static block for such lines and written as
    // any other line, with one write(2), so that no other process's line
    // comes between its pieces. Only a line longer than that block goes
    // straight into the stream, in as many writes as the stream makes.
    void AddInStream(LogLine &line) QLX_REQUIRES(kLogMutex) {
        Write();
        NoCancel no_cancel;
        line.Stamp(stamp_);
        const long long whole = line.FormatWhole(g_log.unallocated, sizeof g_log.unallocated);
        if (whole >= 0 && static_cast<unsigned long long>(whole) <= sizeof g_log.unallocated) {
            QueueRepair();
            WriteWithOwnBlock(g_log.unallocated, static_cast<size_t>(whole));
            return;
        }
        if (g_log.fresh_line) putc_unlocked('\n', file_);
        std::fwrite(line.data(), 1, line.size(), file_);
        line.WriteMessageInStream(file_);
        const long long before = position_;
        const bool ok = FlushLine(file_);
        ReadPosition(true);
        if (ok) {
            g_log.fresh_line = false;
        } else if (position_ != before) {
            g_log.fresh_line = true;
        }
    }

    // A line that has no time field (the fatal print's), written from
    // where it lies.
    void AddWhole(const char *line, size_t size) QLX_REQUIRES(kLogMutex) {
        QueueRepair();
        WriteWithOwnBlock(line, size);
    }

private:
    static constexpr int kMaxPieces = 256;

    // A line that failed part-way (or another process's fragment) left the
    // file without its newline: the next line starts with a newline of its
    // own.
    void QueueRepair() QLX_REQUIRES(kLogMutex) {
        if (!g_log.fresh_line || repair_queued_) return;
        g_log.block[used_++] = '\n';
        ends_[pieces_++] = used_;
        repair_queued_ = true;
    }

    // Writes what was gathered and then `size` bytes from `block`, which
    // stay where they are, with one write(2).
    QLX_ALWAYS_INLINE void WriteWithOwnBlock(const char *block, size_t size) QLX_REQUIRES(kLogMutex) {
        own_block_ = block;
        own_size_ = size;
        ends_[pieces_++] = used_ + size;
        Write();
    }

    // Another process may have written since this one's last line: when
    // the file ends in the middle of a line that stays so (a process killed
    // in the middle of its write(2) left a fragment), the batch starts with
    // a newline of its own, so that its first line is not joined to the
    // fragment. One fstat, and one pread of the last byte when the file is
    // longer than this process's position; see EndsInAFragment for the rest.
    void MendAfterOthers() QLX_REQUIRES(kLogMutex) {
        const int fd = fileno(file_);
        struct stat now;
        if (fstat(fd, &now) != 0 || now.st_size == 0 || now.st_size == position_) return;
        // The view may lag this process's own bytes (a caller's flush
        // through DebugFile): the kernel's offset after this process's last
        // write tells (one lseek).
        const long long own_end = ftello(file_);
        if (own_end >= 0) {
            position_ = g_log.position = own_end;
            if (now.st_size == own_end) return;
        }
        g_log.foreign_at_ms = now_ms_;
        if (EndsInAFragment(fd, now.st_size)) g_log.fresh_line = true;
    }

    // Takes the position from the stream (after a caller's bytes or a
    // message written through it).
    void ReadPosition(bool sync) QLX_REQUIRES(kLogMutex) { position_ = PrepareStream(file_, sync); }

    // Writes the gathered lines with one write(2). After a failed write
    // the lines not begun are dropped, and a line cut short leaves the
    // next line to start with a newline.
    QLX_ALWAYS_INLINE void Write() QLX_REQUIRES(kLogMutex) {
        if (pieces_ == 0) return;
        struct iovec parts[2];
        int count = 0;
        if (used_ > 0) parts[count++] = {g_log.block, used_};
        if (own_block_ != nullptr) parts[count++] = {const_cast<char *>(own_block_), own_size_};
        const size_t total = ends_[pieces_ - 1];
        const size_t written = port::WriteInOneGo(fileno(file_), parts, count);
        // The stream may cache a file offset (after a caller's seek), which
        // the write just left behind: a flush of the empty stream makes it
        // forget it (no system call), so that ftello asks the kernel and
        // stays right for a caller.
        std::fflush(file_);
        position_ += static_cast<long long>(written);
        g_log.position = position_;
        if (written == total) {
            g_log.fresh_line = false;
        } else {
            KeepWholeLines(written);
        }
        used_ = 0;
        pieces_ = 0;
        own_block_ = nullptr;
        repair_queued_ = false;
    }

    // After a write that stopped short (a full disk): a line is in the file
    // whole or not at all. The cut line's fragment is cut back off the file
    // (CutBackFragment); where it stays, the next line starts with a newline
    // of its own, so that no line is joined to it. Lines not begun are
    // dropped.
    void KeepWholeLines(size_t written) QLX_REQUIRES(kLogMutex) {
        size_t whole = 0;  // the bytes of the lines written whole
        int cut = -1;      // the piece the write stopped inside, if any
        for (int i = 0; i < pieces_; ++i) {
            if (ends_[i] <= written) {
                whole = ends_[i];
            } else {
                if (written > whole) cut = i;
                break;
            }
        }
        if (cut < 0) {
            // Stopped between two pieces: no fragment of this batch.
            if (whole > 0) g_log.fresh_line = false;
            return;
        }
        if (CutBackFragment(fileno(file_), written - whole)) {
            position_ -= static_cast<long long>(written - whole);
            g_log.position = position_;
            g_log.fresh_line = false;
            return;
        }
        g_log.fresh_line = true;
    }

    const char *stamp_;
    const int64_t now_ms_;
    const bool checking_;
    FILE *file_ = nullptr;
    long long position_ = 0;  // where the lines gathered so far begin
    size_t used_ = 0;
    size_t ends_[kMaxPieces];  // where each line (or newline repair) ends
    int pieces_ = 0;
    const char *own_block_ = nullptr;  // a line written from where it lies
    size_t own_size_ = 0;
    bool repair_queued_ = false;
};
}  // namespace

void WriteFatalLine(FILE *file, const char *line, size_t size) QLX_REQUIRES(kLogMutex) {
    NoCancel no_cancel;
    BatchOut out(file, nullptr, port::ReadWallClock().ms, true);
    out.AddWhole(line, size);
}

void WriteLineAlone(FILE *file, const char *line, size_t size) {
    NoCancel no_cancel;
    flockfile(file);
    if (port::StreamHoldsBytes(file)) FlushLine(file);
    const int fd = fileno(file);
    struct stat before;
    const size_t repair = fstat(fd, &before) == 0 && EndsInAFragment(fd, before.st_size) ? 1 : 0;
    struct iovec parts[2] = {{const_cast<char *>("\n"), 1}, {const_cast<char *>(line), size}};
    const size_t written = port::WriteInOneGo(fd, parts + 1 - repair, 1 + static_cast<int>(repair));
    if (written > repair && written < repair + size) CutBackFragment(fd, written - repair);
    std::fflush(file);  // forgets a cached offset (see BatchOut::Write)
    funlockfile(file);
}

namespace {

// Writes a batch of the group commit: the lines in order, each after the
// check of the position and of a moved file (when due) and the rotation test, as
// if each were written alone; the lines after them are written together.
// The lines are stamped with the current time as they are written. A line
// is dropped when the log is off. Inlined into the print entry points, as
// is the write itself, so that only the entry point's frame is live across
// the write(2) (see group_commit.h).
QLX_ALWAYS_INLINE inline void WriteLines(PendingLine *first, std::string &discard) QLX_REQUIRES(kLogMutex) {
    FILE *file = LoadFile();
    if (file == nullptr) return;  // switched off meanwhile
    char stamp[kTimeWidth];
    const port::WallTime now = port::ReadWallClock();
    StampTime(stamp, now.second);
    const bool checking = SyncDue(now.ms);
    if (checking) {
        file = FollowIfMoved(file);
        if (file == nullptr) return;  // followed a moved file, and the new one could not be opened
    }
    BatchOut out(file, stamp, now.ms, checking);
    for (PendingLine *p = first; p != nullptr; p = p->next) {
        LogLine &line = *p->line;
        ++g_log.lines_since_sync;
        const long long position = out.position();
        if (position > kRotateAbove && position > g_log.retry_above) {
            out.Unbind();
            file = Rotate(file, line.backups(), position, discard);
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

// The mode a new log file is made with, less the umask: the mode "w" would
// give 0666, which under a umask of 0 lets every user of the host rewrite
// or empty the log. The process's group may still share it.
constexpr mode_t kLogFileMode = 0664;

// Opens `path` in append mode, close-on-exec; with `empty_when_alone`, the
// file is emptied when no other process holds a flock on it (a file system
// without flock behaves as for one process). The exclusive lock that tells
// so is kept until the caller takes another lock or closes the file. The
// descriptor may also read, when the file lets it, so that a batch can look
// at the file's last byte (BatchOut::MendAfterOthers); a file that may only
// be written is opened for writing alone.
int OpenAppending(const char *path, bool empty_when_alone) {
    const int links = LinkFlagsFor(path);
    const int flags = O_CREAT | O_APPEND | O_CLOEXEC | links;
    int fd = open(path, O_RDWR | flags, kLogFileMode);
    if (fd < 0 && errno == EACCES) fd = open(path, O_WRONLY | flags, kLogFileMode);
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
                int other = open(path, O_WRONLY | O_CLOEXEC | links);  // writes nothing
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
    // Any user who can read the file can hold a lock on it: one that keeps
    // the shared lock from being taken delays the open kLockWaitMillis at
    // most, and the file is then open without it (a switch-on elsewhere
    // may then empty it, as it would for a process that never locked).
    bool busy = false;
    port::LockFileWithin(fd, port::LockKind::kShared, kLockWaitMillis, &busy);
    // Only a regular file is rotated: a log pointed at a pipe (a collector
    // reading it) or a device ("/dev/null") grows no file, and a shift
    // would move the pipe or the device itself aside and put a plain file
    // in its place (as root, even /dev/null).
    struct stat st;
    const bool rotates = fstat(fd, &st) != 0 || S_ISREG(st.st_mode);
    FILE *file = StreamOf(fd);
    if (file == nullptr) return nullptr;
    g_log.retry_above = rotates ? 0 : std::numeric_limits<long long>::max();
    g_log.fresh_line = false;
    g_log.position = ftello(file);  // the end, cached by the seek that made the stream
    // Another process may write this file already: the first batch makes
    // the periodic check, and a check that finds other bytes in the file
    // starts the window of kForeignWindowMs.
    g_log.lines_since_sync = kSyncEvery;
    if (!util::NoThrow(false, [&]() QLX_REQUIRES(kLogMutex) {
            g_log.open_path = path;
            return true;
        }))
        g_log.open_path.clear();  // the file is then not followed when moved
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

// Writes one line: the prefix (with "<tag>: " unless tag is null), the
// message and a newline unless the format holds one. The line is formatted
// before any lock is taken, then written under the log mutex, alone or
// together with the lines of other threads printing at the same moment
// (group_commit.h), with the rotation test before each line. Drops the
// line when there is no log mutex or it cannot be taken. Inlined into the
// print entry points below.
QLX_ALWAYS_INLINE inline void WriteLineHere(Backups backups, const char *tag, const char *format,
                                            va_list args) {
    uint32_t lock = LoadMutex();
    if (lock == 0) return;    // before DebugInit or after DebugExit
    if (InsideLog()) return;  // a signal handler's print on a thread that is printing
    // The whole print counts as inside the log, its formatting included: a
    // handler that interrupts it (in the formatter, in malloc for a long
    // line) drops its own line instead of entering the C library's
    // non-reentrant parts a second time.
    InLog inside;
    LogLine line(backups, tag, format, args);
    std::string discard;  // set by a rotation; removed once the mutex is given up
    {
        CommitRole role(lock, line);
        for (PendingLine *batch = role.First(); batch != nullptr; batch = role.Next()) {
            // The group commit gives a batch only to a thread that holds the
            // log mutex; the loop's back edge hides that from the analysis.
            AssertLogMutexHeld();
            WriteLines(batch, discard);
        }
    }
    if (!discard.empty()) DiscardLater(discard);
    DiscardStep();
}

}  // namespace

}  // namespace qlx::log

// The print entry points, here with the write path so that it is inlined
// into them: the entry point's frame is then the only frame of the library
// live across the write(2) (see group_commit.h).
//
// DebugPrint2's unlocked checks run on every call, also for the many lines
// that are filtered out, so they must cost next to nothing: a relaxed load
// of DebugFile, then of the level array and the module's level, and only a
// line that passes both goes on to the writer. The file comes first: while
// the log is off nothing else is read, not even a mask that a program's
// own object of that name took the place of.

namespace {

// The highest level written for a module type; a type beyond the level
// array admits only level 0.
inline uint32_t AllowedLevel(const DebugMask *levels, uint32_t module_type) {
    return module_type < QLX_MODULE_COUNT ? qlx::log::LoadLevel(levels, module_type) : 0;
}

}  // namespace

extern "C" void DebugPrint2(uint32_t module_type, uint32_t level, const char *format, ...) noexcept {
    if (qlx::log::LoadFile() == nullptr) return;
    const DebugMask *levels = qlx::log::LoadMask();
    if (levels == nullptr || level > AllowedLevel(levels, module_type)) return;
    va_list args;
    va_start(args, format);
    qlx::log::WriteLineHere(qlx::log::Backups::kHostRule, qlx::log::ModuleTag(module_type), format, args);
    va_end(args);
}

extern "C" void DebugPrint(const char *format, ...) noexcept {
    if (qlx::log::LoadFile() == nullptr) return;
    va_list args;
    va_start(args, format);
    qlx::log::WriteLineHere(qlx::log::Backups::kAlways8, nullptr, format, args);
    va_end(args);
}
