// One log line, formatted by the printing thread itself before it takes
// any lock: "(T:<thread>)[MM-DD hh:mm:ss:000] <tag>: <message>\n". Only the
// time field is left blank: it is filled in by whoever writes the line,
// under the log mutex, so that the times in the file never go backwards.
#ifndef QLX_LOG_LOG_LINE_H
#define QLX_LOG_LOG_LINE_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <ctime>

#include "log/log_lock.h"

namespace qlx::log {

enum class Backups { kHostRule, kAlways8 };

// Fills `field` (kTimeWidth bytes) with the local time of the second
// `now`, which the writer read from the wall clock. REQUIRES: the log mutex
// is held (the field is computed once a second and kept for the lines that
// follow).
void StampTime(char *field, time_t now) QLX_REQUIRES(kLogMutex);

class LogLine {
public:
    // Formats the line. A line longer than the room on the stack goes into
    // a block of its own; without memory for one (or when the message
    // cannot be formatted at all) only the prefix is formatted, and the
    // message is written straight into the stream under the lock (see
    // in_stream). The line keeps a copy of `args` for that.
    LogLine(Backups backups, const char *tag, const char *format, va_list args);
    ~LogLine();
    LogLine(const LogLine &) = delete;
    LogLine &operator=(const LogLine &) = delete;

    const char *data() const { return data_; }
    size_t size() const { return size_; }
    Backups backups() const { return backups_; }
    // Where in data() the time field lies.
    size_t time_at() const { return time_at_; }
    void Stamp(const char *time_field);

    // The message is not in data(): data() holds the prefix only, and
    // WriteMessageInStream writes the message and the newline after it through the
    // stream. Only the thread that made the line may call it.
    bool in_stream() const { return in_stream_; }
    void WriteMessageInStream(FILE *file) const;
    // For a line in_stream(): the whole line (the prefix as stamped, the
    // message and the newline) into `out`, written only as far as `room`
    // goes. The length the whole line needs (it is all there when that is
    // at most `room`), or -1 when the message cannot be formatted. Only
    // the thread that made the line may call it.
    long long FormatWhole(char *out, size_t room) const;

private:
    static constexpr size_t kRoom = 2048;

    Backups backups_;
    const char *format_;
    mutable va_list args_;  // copied, never consumed
    bool add_newline_;
    bool in_stream_ = false;
    char *data_;
    size_t size_ = 0;
    size_t time_at_ = 0;
    char *block_ = nullptr;
    char room_[kRoom];
};

}  // namespace qlx::log

#endif  // QLX_LOG_LOG_LINE_H
