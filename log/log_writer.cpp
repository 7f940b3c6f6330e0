#include "log/log_writer.h"

#include <pthread.h>
#include <stdio_ext.h>

#include <cstring>
#include <ctime>

#include "log/log_state.h"
#include "qlx_log.h"
#include "qlx_string.h"
#include "varnex.h"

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
unsigned g_lines_since_sync = 0;

void SyncPosition(FILE *file) {
    if (++g_lines_since_sync < kSyncEvery) return;
    g_lines_since_sync = 0;
    CacheOffset(file);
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
Clock g_clock;

size_t PutTime(char *out) {
    time_t now = time(nullptr);
    if (!g_clock.valid || now != g_clock.second) {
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
ThreadField g_thread;

size_t PutThread(char *out) {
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

FILE *Rotate(FILE *file, Backups backups) {
    // DebugFile keeps its value until the new stream replaces it: prints
    // racing the rotation still see the log on and wait for the lock rather
    // than drop their lines. Nothing uses the stream without the lock.
    std::fclose(file);
    uint32_t count = (backups == Backups::kHostRule && IsiEsx() == 1) ? kEsxBackups : kBackups;
    PushLog2(&DebugPath, count);  // a failed shift is not reported
    file = OpenLogFile();
    StoreFile(file);
    return file;
}

// Lines up to this size are formatted on the stack and reach the stream in
// one fwrite; longer ones are formatted straight into the stream.
constexpr size_t kLineRoom = 2048;

void Emit(FILE *file, const char *tag, const char *format, va_list args) {
    char line[kLineRoom];
    size_t len = PutThread(line);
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
    if (n >= 0 && static_cast<size_t>(n) < room) {
        len += static_cast<size_t>(n);
        if (add_newline) line[len++] = '\n';
        fwrite_unlocked(line, 1, len, file);
    } else {
        fwrite_unlocked(line, 1, len, file);
        std::vfprintf(file, format, args);
        if (add_newline) putc_unlocked('\n', file);
    }
    FlushLine(file);
    funlockfile(file);
}

}  // namespace

const char *ModuleTag(uint32_t module_type) {
    return module_type < QLX_MODULE_COUNT ? kTags[module_type] : kUnknownTag;
}

FILE *OpenLogFile() {
    FILE *file = std::fopen(DebugPath.c_str(), "w");
    if (file == nullptr) return nullptr;
    setvbuf(file, nullptr, _IOLBF, 0);
    fseeko(file, 0, SEEK_END);
    return file;
}

void FlushLine(FILE *file) {
    if (__fpending(file) == 0) return;
    fflush_unlocked(file);
    CacheOffset(file);
}

void WriteLine(Backups backups, const char *tag, const char *format, va_list args) {
    uint32_t lock = LoadMutex();
    if (lock == 0) return;  // before DebugInit or after DebugExit
    if (SMMutexLock(lock, SM_INFINITE) != 0) return;
    FILE *file = LoadFile();
    if (file != nullptr) {
        SyncPosition(file);
        if (ftello(file) > kRotateAbove) file = Rotate(file, backups);
    }
    if (file != nullptr) Emit(file, tag, format, args);
    SMMutexUnLock(lock);
}

}  // namespace qlx::log
