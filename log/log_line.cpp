#include "log/log_line.h"

#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <ctime>

#include "log/line_format.h"
#include "log/log_depth.h"
#include "varnex.h"

namespace qlx::log {
namespace {

// The one place where a message is expanded: the standard formatted-print
// rules, with vsnprintf's contract (the length the whole message needs,
// negative when it cannot be formatted). The common conversions are
// formatted by the log's own formatter, the rest by vsnprintf.
int FormatMessage(char *out, size_t room, const char *format, va_list args) {
    return FormatLine(out, room, format, args);
}

// "(T:%08lX)": the whole thread identifier, at least 8 upper-case hex
// digits, so that no two live threads print the same field.
size_t PutThread(char *out) {
    static const char kHex[] = "0123456789ABCDEF";
    uint64_t id = static_cast<uint64_t>(pthread_self());
    size_t digits = 8;
    for (uint64_t rest = id >> 32; rest != 0; rest >>= 4) ++digits;
    char *p = out;
    *p++ = '(';
    *p++ = 'T';
    *p++ = ':';
    for (size_t i = digits; i > 0; --i) {  // the lowest digit last
        p[i - 1] = kHex[id & 0xF];
        id >>= 4;
    }
    p += digits;
    *p++ = ')';
    return static_cast<size_t>(p - out);
}

// The thread's field, formatted at its first line: its identifier does not
// change while it runs, and formatting it is a call into the C library and
// a loop over its digits on every line. Initial-exec, as t_log_depth
// (log_depth.h), so that a signal handler's print may use it. A forked
// child formats its own again (log_fork.cpp): its identifier need not be
// the forking thread's.
constexpr size_t kThreadFieldMax = 20;  // "(T:" 16 digits ")"
struct ThreadField {
    char text[kThreadFieldMax];
    unsigned char size;  // 0 until formatted
};
thread_local ThreadField t_thread_field QLX_INITIAL_EXEC_TLS = {};

// Two decimal digits of a field that is 0..99 in any valid time.
char *Put2(char *p, int value) {
    if (value < 0 || value > 99) value = 0;
    *p++ = static_cast<char>('0' + value / 10);
    *p++ = static_cast<char>('0' + value % 10);
    return p;
}

}  // namespace

void ForgetThreadFieldInChild() noexcept {
    t_thread_field.size = 0;
}

// "[MM-DD hh:mm:ss:000] " of the current second (g_log.clock). Lines come
// many to the second, and the broken-down time changes only with it, so it
// is formatted once per second.
void StampTime(char *field, time_t now) {
    if (!g_log.clock.valid || now != g_log.clock.second) {
        // localtime_r does not look at TZ or the zone file again: follow a
        // zone changed while the process runs, once a second.
        tzset();
        struct tm local;
        if (localtime_r(&now, &local) == nullptr) std::memset(&local, 0, sizeof local);
        char *p = g_log.clock.text;
        *p++ = '[';
        p = Put2(p, local.tm_mon + 1);
        *p++ = '-';
        p = Put2(p, local.tm_mday);
        *p++ = ' ';
        p = Put2(p, local.tm_hour);
        *p++ = ':';
        p = Put2(p, local.tm_min);
        *p++ = ':';
        p = Put2(p, local.tm_sec);
        // The field is a run of bytes, not a C string: no terminator is wanted.
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
        std::memcpy(p, ":000] ", 6);
        g_log.clock.second = now;
        g_log.clock.valid = true;
    }
    std::memcpy(field, g_log.clock.text, kTimeWidth);
}

LogLine::LogLine(Backups backups, const char *tag, const char *format, va_list args)
    : backups_(backups), format_(format), add_newline_(std::strchr(format, '\n') == nullptr), data_(room_) {
    va_copy(args_, args);
    ThreadField &thread = t_thread_field;
    if (thread.size == 0) thread.size = static_cast<unsigned char>(PutThread(thread.text));
    std::memcpy(room_, thread.text, kThreadFieldMax);
    size_t len = thread.size;
    time_at_ = len;
    std::memset(room_ + len, ' ', kTimeWidth);  // filled in when the line is written
    len += kTimeWidth;
    if (tag != nullptr) {
        // A constant tag of at most 7 bytes: copied here rather than by two
        // calls into the C library (strlen, memcpy).
        for (const char *t = tag; *t != '\0'; ++t) room_[len++] = *t;
        room_[len++] = ':';
        room_[len++] = ' ';
    }
    const size_t head = len;
    const size_t room = kRoom - head - 1;  // one byte kept for "\n"
    va_list copy;
    va_copy(copy, args_);
    int n = FormatMessage(room_ + head, room, format, copy);
    va_end(copy);
    if (n >= 0 && static_cast<size_t>(n) < room) {
        len += static_cast<size_t>(n);
        if (add_newline_) room_[len++] = '\n';
        size_ = len;
        return;
    }
    if (n >= 0) {
        const size_t total = head + static_cast<size_t>(n) + (add_newline_ ? 1 : 0);
        if (total < UINT32_MAX) block_ = static_cast<char *>(SMAllocMem(static_cast<uint32_t>(total + 1)));
        if (block_ != nullptr) {
            std::memcpy(block_, room_, head);
            va_copy(copy, args_);
            FormatMessage(block_ + head, static_cast<size_t>(n) + 1, format, copy);
            va_end(copy);
            if (add_newline_) block_[total - 1] = '\n';
            data_ = block_;
            size_ = total;
            return;
        }
    }
    in_stream_ = true;
    size_ = head;
}

LogLine::~LogLine() {
    va_end(args_);
    if (block_ != nullptr) SMFreeMem(block_);
}

void LogLine::Stamp(const char *time_field) {
    std::memcpy(data_ + time_at_, time_field, kTimeWidth);
}

long long LogLine::FormatWhole(char *out, size_t room) const {
    if (room < size_ + 1) return -1;
    std::memcpy(out, data_, size_);
    va_list copy;
    va_copy(copy, args_);
    const int n = FormatMessage(out + size_, room - size_, format_, copy);
    va_end(copy);
    if (n < 0) return -1;
    const long long total = static_cast<long long>(size_) + n + (add_newline_ ? 1 : 0);
    if (add_newline_ && total <= static_cast<long long>(room)) out[total - 1] = '\n';
    return total;
}

void LogLine::WriteMessageInStream(FILE *file) const {
    va_list copy;
    va_copy(copy, args_);
    std::vfprintf(file, format_, copy);
    va_end(copy);
    if (add_newline_) putc_unlocked('\n', file);
}

}  // namespace qlx::log
